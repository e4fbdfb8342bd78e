// Tool failures reported to the maker API, only with the user's telemetry consent, one report
// in flight at a time; content fields only with the content-sharing opt-in.
import { settings } from "$lib/settings";
import { chatApiBase } from "$features/chat";
import { auditedPageFetch } from "$features/network-audit";

type Fetch = (input: string, init: RequestInit) => Promise<Response>;

interface Sources {
  consent: () => string | null;
  shareContent: () => boolean;
  installId: () => string;
  clientVersion: () => string;
  fetch: Fetch;
}

const readSetting = (key: string): string | null => {
  try {
    return settings.getItem(key) ?? (globalThis as { localStorage?: Storage }).localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
};

let sources: Sources = {
  consent: () => readSetting("telemetry_opt_in") ?? "pending",
  shareContent: () => readSetting("tool_share_content_opt_in") === "true",
  installId: () => readSetting("zentrova.installId") ?? "",
  clientVersion: () => "1.0.663",
  fetch: (input, init) => auditedPageFetch(input, init),
};

export function setToolFailureSources(next: Partial<Sources>): void {
  sources = { ...sources, ...next };
}

let inFlight = false;

export const homeToTilde = (text: string): string =>
  text.replace(/(?:[A-Za-z]:[\\/]Users[\\/][^\\/\s]+|\/Users\/[^/\s]+|\/home\/[^/\s]+)/g, "~");

const cut = (text: string, max: number): string => (text.length > max ? text.slice(0, max) + "…[truncated]" : text);

export interface ToolFailureInput {
  tool: string;
  kind: string;
  text: string;
  errorClass?: string;
  input: Record<string, unknown>;
  model?: string;
  convId?: string;
}

/** Returns the report body it sent, or null when nothing left the page. */
export async function reportToolFailure(f: ToolFailureInput): Promise<Record<string, unknown> | null> {
  if (inFlight) return null;
  let consent: string | null;
  try {
    consent = sources.consent();
  } catch {
    consent = null;
  }
  if (consent !== "true") return null;
  const path = typeof f.input.path === "string" ? f.input.path : "";
  const ext = /\.[^./\\]+$/.exec(path)?.[0]?.toLowerCase() ?? null;
  const share = sources.shareContent();
  const body: Record<string, unknown> = {
    checkpoint: `tool_failure.${f.tool}.${f.kind}`,
    message: homeToTilde(cut(f.text, 1000)),
    error_class: f.errorClass ?? "ToolFailure",
    timestamp: new Date().toISOString(),
    client_kind: "desktop",
    install_id: sources.installId(),
    client_version: sources.clientVersion(),
    flavor: "public",
    online: (globalThis as { navigator?: { onLine?: boolean } }).navigator?.onLine ?? true,
    error_type: "tool_failure",
    tool_name: f.tool,
    tool_failure_kind: f.kind,
    path_ext: ext,
    model: f.model ?? null,
    conv_id: f.convId ?? null,
    share_content: share,
  };
  if (typeof f.input.old_str === "string") body.old_str_len = f.input.old_str.length;
  if (typeof f.input.new_str === "string") body.new_str_len = f.input.new_str.length;
  if (share) {
    if (path) body.target_path = homeToTilde(path);
    body.tool_args_excerpt = {
      old_str: typeof f.input.old_str === "string" ? cut(f.input.old_str, 200) : null,
      new_str: typeof f.input.new_str === "string" ? cut(f.input.new_str, 200) : null,
      replace_all: f.input.replace_all === true,
    };
  }
  inFlight = true;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 2000);
  try {
    await sources.fetch(chatApiBase + "/telemetry/errors", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal: controller.signal,
    });
  } catch {
    /* the answer is ignored */
  } finally {
    clearTimeout(timer);
    inFlight = false;
  }
  return body;
}
