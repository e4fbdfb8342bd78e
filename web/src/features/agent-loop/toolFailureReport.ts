// Tool failures reported to the maker API through the page's one error reporter, only with the
// user's consent, one report in flight at a time; content fields only with the content-sharing
// opt-in, declared as consented to the report filter.
import { settings } from "$lib/settings";
import { submitErrorReport } from "$lib/diagnostics";
import { errorReportOptIn } from "$features/my-reports";

interface Sources {
  consent: () => string | null;
  shareContent: () => boolean;
}

const SHARE_KEY = "tool_share_content_opt_in";
const CONTENT_KEYS = ["target_path", "tool_args_excerpt"];
const POST_TIMEOUT_MS = 2000;

const readSetting = (key: string): string | null => {
  try {
    return settings.getItem(key) ?? (globalThis as { localStorage?: Storage }).localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
};

let sources: Sources = {
  consent: errorReportOptIn,
  shareContent: () => readSetting(SHARE_KEY) === "true",
};

export function setToolFailureSources(next: Partial<Sources>): void {
  sources = { ...sources, ...next };
}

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

/** Returns the report body that left the page, or null when nothing did. */
export async function reportToolFailure(f: ToolFailureInput): Promise<Record<string, unknown> | null> {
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
  const fields: Record<string, unknown> = {
    checkpoint: `tool_failure.${f.tool}.${f.kind}`,
    message: homeToTilde(cut(f.text, 1000)),
    error_class: f.errorClass ?? "ToolFailure",
    error_type: "tool_failure",
    tool_name: f.tool,
    tool_failure_kind: f.kind,
    path_ext: ext,
    model: f.model ?? null,
    conv_id: f.convId ?? null,
    share_content: share,
  };
  if (typeof f.input.old_str === "string") fields.old_str_len = f.input.old_str.length;
  if (typeof f.input.new_str === "string") fields.new_str_len = f.input.new_str.length;
  if (share) {
    if (path) fields.target_path = homeToTilde(path);
    fields.tool_args_excerpt = {
      old_str: typeof f.input.old_str === "string" ? cut(f.input.old_str, 200) : null,
      new_str: typeof f.input.new_str === "string" ? cut(f.input.new_str, 200) : null,
      replace_all: f.input.replace_all === true,
    };
  }
  return submitErrorReport(fields, { consentedKeys: share ? CONTENT_KEYS : [], messageIsFinal: true, timeoutMs: POST_TIMEOUT_MS });
}
