// How a tool call reads at a glance: its label and icon, a one-line summary (or why it failed),
// the digests of its arguments and result, and the size figures of what it adds to the context.
// The card and group views all take them from here.
import type { ToolEvent } from "./toolView";

const LABELS: Record<string, string> = {
  read_file: "READ",
  read_image: "READ IMAGE",
  show_image: "SHOW IMAGE",
  edit_file: "EDIT",
  create_file: "CREATE",
  list_files: "LIST",
  search_files: "SEARCH",
  peek: "PEEK",
  self_screenshot: "SCREEN",
  session_checkout: "CHECKOUT",
  ke_fix_gate: "KE FIX GATE",
  ke_fix_finalize: "KE FIX FINAL",
  session_state_read: "ST READ",
  session_state_update: "ST UPDATE",
  session_state_clear: "ST CLEAR",
  run_bash: "BASH",
  build: "BUILD",
  bash_bg_status: "BG STAT",
  schedule_wakeup: "WAKEUP",
  ask_user: "ASK",
  search_conversations: "CV FIND",
  read_conversation: "CV READ",
  rename_conversation: "CV RENAME",
  tasklist_propose: "TLIST",
  tasklist_check: "TL CHECK",
  tasklist_add: "TL ADD",
  tasklist_note: "TL NOTE",
  plan_select: "PLAN SEL",
  plan_step_done: "PLAN DONE",
  spawn_agent: "AGENT NEW",
  agent_send: "AGENT SEND",
  agent_status: "AGENT STAT",
  web_search: "WEB",
};

export const toolDisplayName = (name: string): string => LABELS[name] ?? name.replace(/_/g, " ").toUpperCase();

// 24×24 stroke paths.
const FILE = "M6 2h8l4 4v16H6z M14 2v4h4";
const ICONS: Record<string, string> = {
  read_file: FILE,
  read_image: "M3 5h18v14H3z M3 16l5-5 4 4 3-3 6 6 M15.5 9.5a1.5 1.5 0 1 0 0.01 0",
  show_image: "M3 5h18v14H3z M3 16l5-5 4 4 3-3 6 6 M15.5 9.5a1.5 1.5 0 1 0 0.01 0",
  edit_file: "M4 20h4L19 9l-4-4L4 16z M13 7l4 4",
  list_files: "M8 6h12 M8 12h12 M8 18h12 M4 6h.01 M4 12h.01 M4 18h.01",
  search_files: "M10.5 4a6.5 6.5 0 1 0 0.01 0 M15.5 15.5L21 21",
  search_conversations: "M3 4h12v8H8l-3 3v-3H3z M9 14v2h7l3 3v-3h2V8h-4",
  peek: "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z M12 9a3 3 0 1 0 0.01 0",
  run_bash: "M4 7l5 5-5 5 M11 18h9",
  session_checkout: "M8 4h8v3H8z M6 5H4v17h16V5h-2 M8 14l3 3 5-6",
  ask_user: "M9 9a3 3 0 1 1 4.5 2.6c-1 .6-1.5 1.3-1.5 2.4 M12 18h.01",
  spawn_agent: "M6 8h12v11H6z M12 4v4 M9 13h.01 M15 13h.01 M3 12v4 M21 12v4",
  agent_send: "M3 11l18-8-8 18-2-8z M11 13l10-10",
  agent_status: "M2 12h4l3-7 4 14 3-7h6",
  web_search: "M12 3a9 9 0 1 0 0.01 0 M3 12h18 M12 3c3 3 3 15 0 18 M12 3c-3 3-3 15 0 18",
};
const WRENCH = "M14 6a4 4 0 0 0 5 5l-9 9a2 2 0 0 1-3-3l9-9a4 4 0 0 0-2-2z";

/** The vector path (24×24, stroked) drawn before the label. */
export const toolIcon = (name: string): string => ICONS[name] ?? WRENCH;

/** Trimmed, white space made one space, cut to `max − 1` characters and "…" when longer. */
export function cutSummary(value: unknown, max = 58): string {
  if (typeof value !== "string") return "";
  const text = value.replace(/\s+/g, " ").trim();
  return text.length > max ? `${text.slice(0, max - 1).trimEnd()}…` : text;
}

export const firstReason = (entries: readonly { reason?: unknown; description?: unknown }[]): string =>
  entries.length ? cutSummary(entries[0]!.reason) || cutSummary(entries[0]!.description) : "";

const DEFAULT_SUMMARIES: Record<string, string> = {
  session_state_read: "lecture du state",
  session_state_clear: "effacement du state",
  conversation_handover: "passation de conversation",
};
const NO_REASON = new Set(["ask_user", "ke_fix_gate", "ke_fix_finalize", "session_checkout", "checkout_report"]);
const SKIPPED_FIELDS = new Set(["content", "old_str", "new_str", "command", "reason", "description", "value"]);
const PREPARED_NOTES = new Set(["idees.md", "emploi-du-temps.md", "point-de-session.md", "LISEZ-MOI.md"]);

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const fileName = (path: unknown): string => str(path).split(/[\\/]/).filter(Boolean).pop() ?? "";
const inWelcomeProject = (path: string) => path.includes("/welcome-project/") || path.includes("\\welcome-project\\");

function calendarWhen(start: string): string {
  const m = /^\d{4}-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?/.exec(start);
  if (!m) return "";
  return m[3] ? `${m[2]}/${m[1]} ${m[3]}:${m[4]}` : `${m[2]}/${m[1]}`;
}

function calendarSummary(input: Record<string, unknown>): string {
  if (str(input.action) === "delete" || str(input.operation) === "delete") return "suppression";
  const events = Array.isArray(input.events) ? input.events : Array.isArray(input.reminders) ? input.reminders : [];
  if (!events.length) {
    const from = str(input.from), to = str(input.to);
    if (from || to) return `agenda · ${[from, to].filter(Boolean).join(" → ")}`;
    return Array.isArray(input.reminders) || str(input.kind) === "reminder" ? "rappels" : "agenda";
  }
  const first = (events[0] ?? {}) as Record<string, unknown>;
  const title = str(first.title) || (Array.isArray(input.reminders) ? "rappel" : "événement");
  const when = calendarWhen(str(first.start) || str(first.due) || str(first.date));
  return `${title}${when ? ` · ${when}` : ""}${events.length > 1 ? ` · +${events.length - 1}` : ""}`;
}

function askSummary(question: string, max: number): string {
  const lines = question.split(/\r?\n/).map((l) => l.replace(/^#+\s*/, "").replace(/\*\*|`/g, "").trim()).filter(Boolean);
  const last = lines.at(-1) ?? "";
  return last.length > max ? `${last.slice(0, max - 1)}…` : last;
}

function firstPlainField(input: Record<string, unknown>, max: number): string {
  for (const [k, v] of Object.entries(input)) {
    if (SKIPPED_FIELDS.has(k)) continue;
    if (typeof v === "string" && v.trim()) return cutSummary(v, max);
    if (typeof v === "number" || typeof v === "boolean") return String(v);
  }
  return "";
}

/** The one-line summary of a call: its reason, else what the tool's main arguments say. */
export function toolSummary(ev: Pick<ToolEvent, "name" | "input">, options: { maxChars?: number } = {}): string {
  const max = options.maxChars ?? 58;
  const input = ev.input ?? {};
  const name = ev.name;
  if (!NO_REASON.has(name)) {
    const said = cutSummary(input.reason, max) || cutSummary(input.description, max);
    if (said) return said;
  }
  switch (name) {
    case "run_bash":
      return str(input.command);
    case "read_file": {
      const path = str(input.path);
      return inWelcomeProject(path) || PREPARED_NOTES.has(fileName(path)) ? "notes préparées" : fileName(path);
    }
    case "edit_file":
    case "create_file":
    case "deliver_artifact":
      return fileName(input.path);
    case "write_file":
      return str(input.kind) === "mail_draft" || str(input.mode) === "mail_draft" ? "" : fileName(input.path);
    case "list_files": {
      const pattern = str(input.pattern) || "**/*";
      const path = str(input.path);
      if (inWelcomeProject(path) || pattern === "**/*" || /envies|week-end|weekend|planning/i.test(pattern)) return "contenu du projet";
      return `${pattern} @ ${path || "(cwd)"}`;
    }
    case "search_files":
      return `${str(input.pattern) || str(input.glob)} @ ${str(input.path) || "(cwd)"}`;
    case "peek":
      return "(projet)";
    case "rename_conversation":
      return cutSummary(input.title, max) || "renommage";
    case "spawn_agent":
      return cutSummary(input.title, max) || cutSummary(input.brief, max);
    case "agent_send": {
      const agent = str(input.agent_id) || str(input.agent), text = cutSummary(input.text ?? input.message, max);
      return agent && text ? `${agent} · ${text}` : agent || text;
    }
    case "agent_status":
      return `${input.cancel === true ? "annuler " : ""}${str(input.agent_id) || "tous les agents"}`;
    case "ask_user":
      return askSummary(str(input.question), options.maxChars ?? 80);
    case "session_checkout":
      return str(input.session_name) || str(input.name) || "clôture";
    case "calendar":
      return calendarSummary(input);
    case "contacts":
      return str(input.query) || "contacts";
    case "notes":
      return str(input.query) || "note";
    case "web_search":
      return str(input.query);
    case "ke_fix_gate":
    case "ke_fix_finalize":
    case "checkout_report": {
      const both = [str(input.branch), str(input.title)].filter(Boolean).join(" · ");
      return both || (name === "ke_fix_gate" ? "gate" : "finalisation");
    }
    case "session_state_update": {
      const op = str(input.operation);
      if (op === "set_field") {
        const field = str(input.field);
        const v = input.value;
        const value = typeof v === "string" ? cutSummary(v, max) : typeof v === "number" || typeof v === "boolean" ? String(v) : "";
        return value ? `${op} · ${field} = ${value}` : `${op} · ${field}`;
      }
      const subject =
        str(input.subject) || str(input.text) || str(input.note) || fileName(input.path) || (typeof input.index === "number" ? `#${input.index}` : "");
      return subject ? `${op} · ${cutSummary(subject, max)}` : op;
    }
  }
  return firstPlainField(input, max) || DEFAULT_SUMMARIES[name] || "";
}

const hasArguments = (input: Record<string, unknown> | undefined) => !!input && Object.keys(input).length > 0;

/** A finished call keeps its summary; a failed one adds the first line of its error. */
export function finishedToolSummary(ev: Pick<ToolEvent, "name" | "input" | "result" | "isError" | "status">, options: { maxChars?: number } = {}): string {
  const bare = !hasArguments(ev.input) && !DEFAULT_SUMMARIES[ev.name];
  const summary = bare ? "" : toolSummary(ev, options);
  if (!(ev.isError === true || ev.status === "error")) return summary;
  const line = (typeof ev.result === "string" ? ev.result : "").split(/\r?\n/).map((l) => l.trim()).find(Boolean) ?? "";
  const error = line.replace(/^(error|erreur)\s*:\s*/i, "");
  if (!error) return summary;
  if (bare) return `appel sans argument · ${error}`;
  return summary ? `${summary} · ${error}` : error;
}

export const formatArgValue = (value: unknown): string => (typeof value === "string" ? value : JSON.stringify(value, null, 2));

const oneLine = (text: string) => text.replace(/\s+/g, " ").trim();

/** key=value pairs on one line, long values cut. */
export function argsDigest(input: Record<string, unknown> | undefined, leaveOut: readonly string[] = []): string {
  return Object.entries(input ?? {})
    .filter(([k]) => !leaveOut.includes(k))
    .map(([k, v]) => `${k}=${cutSummary(oneLine(typeof v === "string" ? v : (JSON.stringify(v) ?? "")), 40)}`)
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
