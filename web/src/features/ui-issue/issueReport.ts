// The UI-issue report: its context built from what the page knows, the heavy parts moved out of
// `extra` into `context`, and the size budget that keeps the body postable.
import { redactText, redactValue, sanitizeReport, joinConsoleArguments, type ConsoleEntry } from "$lib/diagnostics";
import type { MarkdownDraft } from "./markdownDraft";

export const COMMENT_MAX = 4000;

/** The comment's length against its limit: Unicode characters of the text as the box holds it,
 * so an emoji counts once, not as its two UTF-16 halves. */
export function commentLength(comment: string): number {
  let n = 0;
  for (const _ of comment) n++;
  return n;
}

/** The counter under the comment box. */
export function commentCounter(comment: string): { length: number; tooLong: boolean; text: string } {
  const length = commentLength(comment);
  const tooLong = length > COMMENT_MAX;
  return { length, tooLong, text: `${length} / ${COMMENT_MAX}${tooLong ? " — trop long" : ""}` };
}
export const CONTEXT_BUDGET_BYTES = 7_500_000;
const RECENT_ERRORS = 25;
const TIMELINE_LIMIT = 100;
const NETWORK_RECENT = 100;
const BLACKBOX_KEEP = 200;
export const INPUT_NOISE_EVENTS = new Set([
  "input_dom_received", "input_native_received", "input_native_delivered", "input_native_injected", "input_window_transition", "native_key_equivalent",
]);
const HEAVY = ["conversation", "app_blackbox", "logs", "run_bash_details"] as const;
const HEAVY_LIST: Record<string, string> = { conversation: "messages", logs: "entries" };

export type ImageKind = "screenshot" | "upload";

export interface ImageDraft {
  imageB64: string;
  imageKind: ImageKind;
  bytes: number;
  /** Decimal digits: the identifier takes 63 bits. */
  windowId?: string;
  captureVia?: string;
}

/** The decoded size: base64 length times 3/4, rounded down. */
export const base64Bytes = (b64: string): number => Math.floor((b64.length * 3) / 4);

export interface ChatSend {
  send_in_flight: boolean;
  queued_sends_paused: boolean;
  queued_send_count: number;
}

export interface ReportTab {
  index: number;
  active: boolean;
  conv_id: string;
  title: string | null;
  model: string;
  state: string;
  message_count: number;
  tool_count: number;
  error_count: number;
  last_activity_at: number | null;
}

export interface ReportChat extends Omit<ReportTab, "index" | "active"> {
  messages: ReadonlyArray<{ type: string; content: unknown }>;
  send: ChatSend;
}

/** What the background step gathered; a part that failed is null (left out). */
export interface Gathered {
  blackbox: Record<string, unknown> | null;
  networkEvents: unknown[] | null;
  injectedContext: unknown[] | null;
  breadcrumbs: Record<string, unknown> | null;
  ipcCounts: Record<string, unknown> | null;
  recentRuns: ReadonlyArray<Record<string, unknown>> | null;
}

/** What the dialog hands over when the user sends. */
export interface IssueSnapshot {
  comment: string;
  images: readonly ImageDraft[];
  attachConversation: boolean;
  attachLogs: boolean;
  attachDictation: boolean;
  markdown: MarkdownDraft | null;
  dictationDiagnostic: Record<string, unknown> | null;
}

export interface ReportInput extends IssueSnapshot {
  gathered: Gathered;
  console: readonly ConsoleEntry[];
  timeline: readonly Record<string, unknown>[];
  inputRouting: Record<string, unknown> | null;
  session: { url: string; platform: string; user_agent: string; theme: string | null; tabs: readonly ReportTab[]; active_tab_id: string };
  activeChat: ReportChat | null;
  now: Date;
}

const textOf = (content: unknown): string => (typeof content === "string" ? content : content == null ? "" : JSON.stringify(content));

function diagnostics(input: ReportInput): Record<string, unknown> {
  const last = input.timeline.at(-1) as Partial<ChatSend> | undefined;
  const send = input.activeChat?.send;
  const paused = last?.queued_sends_paused ?? send?.queued_sends_paused ?? false;
  const queued = last?.queued_send_count ?? send?.queued_send_count ?? 0;
  if (!input.attachLogs) return { queued_sends_paused: paused, queued_send_count: queued };
  const errors = input.console.filter((e) => e.level === "error");
  return {
    captured_at: input.now.toISOString(),
    send_in_flight: last?.send_in_flight ?? send?.send_in_flight ?? false,
    queued_sends_paused: paused,
    queued_send_count: queued,
    recent_error_count: errors.length,
    recent_errors: errors.slice(-RECENT_ERRORS).map((e) => ({ ts: e.ts, level: e.level, message: joinConsoleArguments(e.args) })),
    timeline_limit: TIMELINE_LIMIT,
    timeline: input.timeline.slice(),
    input_routing: input.inputRouting,
  };
}

function blackbox(input: ReportInput): Record<string, unknown> {
  const answer = input.gathered.blackbox;
  if (!answer) return { unavailable: true };
  let events = Array.isArray(answer.events) ? (answer.events as Record<string, unknown>[]) : [];
  if (!input.attachLogs)
    events = events.map((e) => {
      if (e?.event !== "rust_log" || !e.detail || typeof e.detail !== "object") return e;
      const { message: _message, ...detail } = e.detail as Record<string, unknown>;
      return { ...e, detail };
    });
  return sanitizeReport({ ...answer, events });
}

/** The report context before the split, keys in their fixed order. */
export function buildReportContext(input: ReportInput): Record<string, unknown> {
  const { session, activeChat, gathered } = input;
  const diag = diagnostics(input);
  const ctx: Record<string, unknown> = {
    session: {
      captured_at: input.now.toISOString(),
      url: session.url,
      platform: session.platform,
      user_agent: session.user_agent,
      theme: session.theme,
      dev_flavor: false,
      tab_count: session.tabs.length,
      active_tab_id: session.active_tab_id,
      tabs: session.tabs,
    },
    diagnostics: diag,
    app_blackbox: blackbox(input),
  };
  if (gathered.breadcrumbs) ctx.breadcrumbs = sanitizeReport(gathered.breadcrumbs);
  if (gathered.ipcCounts) ctx.ipc_counts = gathered.ipcCounts;
  if (gathered.networkEvents) ctx.network_recent = gathered.networkEvents.slice(-NETWORK_RECENT);
  if (gathered.injectedContext?.length) ctx.injected_context = (sanitizeReport({ injected_context: gathered.injectedContext }).injected_context ?? []) as unknown[];
  if (input.attachLogs && gathered.recentRuns?.length) ctx.run_bash_details = gathered.recentRuns.map((r) => ({ ...r }));
  if (input.attachConversation && activeChat) {
    const { messages, send: _send, ...facts } = activeChat;
    ctx.conversation = {
      ...facts,
      included_message_count: facts.message_count,
      truncated: false,
      diagnostics: diag,
      messages: messages.map((m) => ({ type: m.type, content: textOf(m.content) })),
    };
  }
  if (input.markdown) {
    const m = input.markdown;
    ctx.markdown_attachment = { name: m.name, content: m.content, bytes: m.bytes, line_count: m.lineCount, word_count: m.wordCount };
  }
  const dictation = input.attachDictation && input.dictationDiagnostic ? input.dictationDiagnostic : null;
  if (dictation) ctx.dictation = sanitizeReport(dictation, Object.keys(dictation));
  if (input.attachLogs) {
    const entries = input.console.map((e) => ({ ...e, args: e.args.map(redactText) }));
    ctx.logs = { entry_count: entries.length, included_entry_count: entries.length, truncated: false, entries };
  }
  ctx.attachments = {
    session: true,
    diagnostics: true,
    conversation: !!ctx.conversation,
    logs: input.attachLogs,
    screenshot: input.images.some((i) => i.imageKind === "screenshot"),
    other_image: input.images.some((i) => i.imageKind !== "screenshot"),
    markdown: !!input.markdown,
    app_blackbox: !!gathered.blackbox,
    breadcrumbs: !!ctx.breadcrumbs,
    dictation: !!dictation,
    audio: false,
  };
  // Consent covers the content, never the keys and home folders in it: every part goes through
  // the redaction, titles, conversation texts and run details included.
  return redactValue(ctx) as Record<string, unknown>;
}

/** `extra` with the heavy parts as summaries, and those parts alone as `context` (null if none). */
export function splitContext(ctx: Record<string, unknown>): { extra: Record<string, unknown>; context: Record<string, unknown> | null } {
  const extra: Record<string, unknown> = {};
  const heavy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(ctx)) {
    if (!(HEAVY as readonly string[]).includes(key)) {
      extra[key] = value;
      continue;
    }
    heavy[key] = value;
    if (Array.isArray(value)) extra[key] = { count: value.length };
    else if (value && typeof value === "object") {
      const listName = HEAVY_LIST[key] ?? "events";
      const { [listName]: list, ...rest } = value as Record<string, unknown>;
      extra[key] = Array.isArray(list) ? { ...rest, [`${listName}_in_context`]: list.length } : rest;
    } else extra[key] = value;
  }
  return { extra, context: Object.keys(heavy).length ? heavy : null };
}

const jsonBytes = (value: unknown): number => new TextEncoder().encode(JSON.stringify(value)).length;

/** Halves a list from its oldest side (the older half, rounded up, goes). */
function halveOlder(part: Record<string, unknown> | undefined, list: string, countKey: string): boolean {
  const items = part?.[list];
  if (!part || !Array.isArray(items) || items.length === 0) return false;
  part[list] = items.slice(Math.ceil(items.length / 2));
  part.truncated = true;
  part.truncated_reason = "payload_budget_tail";
  part[countKey] = (part[list] as unknown[]).length;
  return true;
}

/** Keeps `context` within the budget: input noise, then older logs, then older messages, then the black box. */
export function applySizeBudget(context: Record<string, unknown>, budget = CONTEXT_BUDGET_BYTES): Record<string, unknown> {
  const size = jsonBytes(context);
  if (size <= budget) return { ...context, _size_bytes: size };
  const out = structuredClone(context) as Record<string, unknown>;
  const box = out.app_blackbox as Record<string, unknown> | undefined;
  if (box && Array.isArray(box.events)) {
    const dropped: Record<string, number> = {};
    box.events = (box.events as Array<Record<string, unknown>>).filter((e) => {
      const name = typeof e?.event === "string" ? e.event : "";
      if (!INPUT_NOISE_EVENTS.has(name)) return true;
      dropped[name] = (dropped[name] ?? 0) + 1;
      return false;
    });
    box.input_noise_dropped = dropped;
  }
  const over = () => jsonBytes(out) > budget;
  while (over() && halveOlder(out.logs as Record<string, unknown> | undefined, "entries", "included_entry_count"));
  while (over() && halveOlder(out.conversation as Record<string, unknown> | undefined, "messages", "included_message_count"));
  if (over() && box && Array.isArray(box.events)) {
    const events = box.events as unknown[];
    box.payload_truncated = Math.max(0, events.length - BLACKBOX_KEEP);
    box.events = events.slice(-BLACKBOX_KEEP);
  }
  return { ...out, _size_bytes: jsonBytes(out), _budget_bytes: budget, _budget_applied: true };
}

export interface ReportEnv {
  appVersion: string;
  flavor: string;
  os: string | null;
  osVersion: string | null;
  arch: string;
  url: string;
  issueType?: unknown;
  issueSubtype?: unknown;
}

/** The request body of `POST /telemetry/ui-issues`. */
export function buildReportBody(comment: string, image: { b64: string; kind: ImageKind | "none" }, ctx: Record<string, unknown>, env: ReportEnv, budget = CONTEXT_BUDGET_BYTES): Record<string, unknown> {
  const { extra, context } = splitContext(ctx);
  return {
    comment: redactText(comment.trim()),
    image_b64: image.b64,
    image_kind: image.kind,
    app_version: env.appVersion,
    flavor: env.flavor,
    os: env.os,
    os_version: env.osVersion,
    arch: env.arch,
    url: redactText(env.url),
    issue_type: typeof env.issueType === "string" ? env.issueType : "ui",
    issue_subtype: typeof env.issueSubtype === "string" ? env.issueSubtype : null,
    extra,
    context: context ? applySizeBudget(context, budget) : null,
  };
}
