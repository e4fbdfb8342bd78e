// Texts made from dumps: the Markdown export of one dump and the JSON export of the provider calls.
import type { DumpRecord } from "./client";
import { pretty, systemTextOf, toolsOf } from "./normalize";
import { obj } from "./readers";

// A fence longer than any backquote run of the text, so a model's own fences cannot close it.
function fenced(lang: string, text: string): string {
  const longest = Math.max(2, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = "`".repeat(longest + 1);
  return `${fence}${lang}\n${text}\n${fence}`;
}
const oneLine = (text: string): string => text.replace(/[\x00-\x1f\x7f\u0085\u2028\u2029]/g, " ");

/**
 * A value as one inline code span: line breaks and other controls become blanks, so it stays on
 * its list line, and the span's backquotes outnumber any run inside it.
 */
export function codeSpan(v: unknown): string {
  const text = v === undefined || v === null || v === "" ? "?" : oneLine(String(v));
  const longest = Math.max(0, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const ticks = "`".repeat(longest + 1);
  // A space on each side is dropped by the reader; it keeps an edge backquote from joining the span's.
  const pad = text.startsWith("`") || text.endsWith("`") || (text.startsWith(" ") && text.endsWith(" ") && text.trim() !== "") ? " " : "";
  return `${ticks}${pad}${text}${pad}${ticks}`;
}

export function dumpToMarkdown(record: DumpRecord, path: string): string {
  const context = obj(record.context);
  const params = obj(obj(record.request).call_params);
  const response = obj(record.response);
  const lines = ["# K.Elvra.Desktop — Conversation LLM (dump backend)", "", `- source: ${codeSpan(path)}`];
  const meta: Array<[string, unknown]> = [
    ["status", record.status],
    ["provider", context.provider],
    ["model", params.model ?? obj(params.body).model],
    ["conv_id", context.conv_id],
    ["message_index", context.message_index],
    ["iteration", context.iteration],
    ["started_at", record.started_at],
  ];
  if (record.finalized_at !== undefined && record.finalized_at !== null) meta.push(["finalized_at", record.finalized_at]);
  if (record.duration_ms !== undefined && record.duration_ms !== null) meta.push(["duration_ms", record.duration_ms]);
  for (const [k, v] of meta) lines.push(`- ${k}: ${codeSpan(v)}`);
  lines.push("", "# system", fenced("text", systemTextOf(params)));
  const tools = toolsOf(params);
  if (tools) lines.push("", "# tools", fenced("json", pretty(tools)));
  const messages = (Array.isArray(params.messages) ? params.messages : Array.isArray(params.input) ? params.input : Array.isArray(obj(params.body).contents) ? obj(params.body).contents : []).filter(
    (m: any) => m?.role !== "system",
  );
  lines.push("", `# messages (${messages.length})`);
  messages.forEach((m: any, i: number) => lines.push("", `## [${i}] ${oneLine(String(m?.role ?? m?.type ?? "?"))}`, fenced("json", pretty(m?.content ?? m?.parts ?? m))));
  lines.push("", "# response", fenced("text", typeof response.text === "string" ? response.text : ""));
  if (response.usage !== undefined && response.usage !== null) lines.push("", "## usage", fenced("json", pretty(response.usage)));
  lines.push("", "# raw_dump", fenced("json", pretty(record)), "");
  return lines.join("\n");
}

export const EXACTNESS_NOTE = "Objet Python copié juste avant appel provider ; headers secrets masqués. Pas une capture des octets HTTP sérialisés par un SDK.";

export function providerCallsExport(dumps: ReadonlyArray<{ filename: string; payload: DumpRecord }>): string {
  const ordered = [...dumps].sort((a, b) => (a.filename < b.filename ? -1 : a.filename > b.filename ? 1 : 0));
  return pretty(
    ordered.map(({ filename, payload }) => {
      const context = obj(payload.context);
      const request = obj(payload.request);
      return {
        source: filename,
        provider: context.provider ?? null,
        message_index: context.message_index ?? null,
        iteration: context.iteration ?? null,
        transport: obj(payload.normalized).transport_kind ?? null,
        call_params: request.call_params ?? null,
        extra_headers_masked: request.extra_headers ?? null,
        exactness: EXACTNESS_NOTE,
      };
    }),
  );
}
