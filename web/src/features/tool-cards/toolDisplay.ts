// How a tool call reads at a glance: its display name and icon, a one-line summary and the
// digests of its arguments and result. The card and group views all take them from here.
import type { ToolEvent } from "./toolView";

const NAMES: Record<string, [string, string]> = {
  run_bash: ["Bash", "❯"],
  read_file: ["Lecture", "📄"],
  edit_file: ["Édition", "✎"],
  create_file: ["Création", "✚"],
  write_file: ["Écriture", "✎"],
  list_files: ["Liste", "📁"],
  search_files: ["Recherche", "🔎"],
  peek: ["Aperçu", "👁"],
  web_search: ["Web", "🌐"],
  ask_user: ["Question", "?"],
  spawn_agent: ["Sous-agent", "🤖"],
  agent_send: ["Message agent", "🤖"],
  agent_status: ["État agents", "🤖"],
  deliver_artifact: ["Livrable", "📦"],
  search_conversations: ["Conversations", "💬"],
  read_conversation: ["Conversation", "💬"],
  schedule_wakeup: ["Réveil", "⏰"],
  generate_image: ["Image", "🖼"],
};

export const toolDisplayName = (name: string): string => NAMES[name]?.[0] ?? name;
export const toolIcon = (name: string): string => NAMES[name]?.[1] ?? "⚙";

const SUBJECT_KEYS = ["command", "path", "pattern", "query", "question", "title", "url", "name"];

const oneLine = (text: string) => text.replace(/\s+/g, " ").trim();

/** The call's subject: the reason when given, else its main argument. */
export function toolSummary(ev: Pick<ToolEvent, "name" | "input">): string {
  const input = ev.input ?? {};
  for (const key of SUBJECT_KEYS) if (typeof input[key] === "string" && input[key]) return oneLine(input[key] as string);
  if (Array.isArray(input.edits)) return `${input.edits.length} éditions`;
  return "";
}

export const cutSummary = (summary: string, max = 58): string => (summary.length > max ? `${summary.slice(0, max - 1)}…` : summary);

export const formatArgValue = (value: unknown): string => (typeof value === "string" ? value : JSON.stringify(value, null, 2));

/** key=value pairs on one line, long values cut. */
export function argsDigest(input: Record<string, unknown> | undefined, leaveOut: readonly string[] = []): string {
  return Object.entries(input ?? {})
    .filter(([k]) => !leaveOut.includes(k))
    .map(([k, v]) => `${k}=${cutSummary(oneLine(typeof v === "string" ? v : JSON.stringify(v) ?? ""), 40)}`)
    .join(" ");
}

const STATUS_LINE = /^(\[(sandbox-exec|no sandbox)\] exit=.*|--- (stdout|stderr)( \(partiel\))? ---)$/;

/** A short look at the result: "…" before it comes, "(vide)" when empty, shell status lines left out. */
export function resultDigest(ev: Pick<ToolEvent, "name" | "result">): string {
  if (typeof ev.result !== "string") return "…";
  let text = ev.result;
  if (ev.name === "run_bash") text = text.split("\n").filter((l) => !STATUS_LINE.test(l.trim())).join("\n");
  text = oneLine(text);
  return text === "" ? "(vide)" : cutSummary(text, 120);
}
