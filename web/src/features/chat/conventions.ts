// Texts and rules shared by everything that turns the chat's messages into requests and back.
import { jsonLength } from "$lib/jsonLength";

export const languageNote =
  "🌐 Reply in the language of the user's own last message; this note and app-sent messages (wake-ups, reminders) never set the reply language.";

export interface ToolEventLike {
  id?: string;
  name?: string;
  status?: string;
  input?: any;
  result?: string;
  startedAt?: number;
  durationMs?: number;
  isError?: boolean;
  images?: unknown[];
  [k: string]: unknown;
}

export interface UiMessage {
  id?: unknown;
  type: string;
  content?: string;
  streaming?: boolean;
  ephemeral?: boolean;
  hidden?: boolean;
  interrupted?: boolean;
  stopReason?: string;
  systemTagPrefix?: string;
  bgContext?: string;
  mentionedBlocks?: string;
  toolEvent?: ToolEventLike;
  [k: string]: unknown;
}

export interface UserMessageAccounting {
  visibleText: string;
  injectedText: string;
}

const EMPTY_SYS = /^\s*<sys\s*\/>\s*$/i;

export function withLanguageNote(prefix: string): string {
  if (prefix.includes(languageNote)) return prefix;
  if (EMPTY_SYS.test(prefix)) return "<sys>" + languageNote + "</sys>";
  const m = /<\/sys>(\s*)$/.exec(prefix);
  if (m) return prefix.slice(0, m.index) + "\n" + languageNote + "</sys>" + m[1];
  return prefix;
}

function sysInner(p: unknown): string {
  if (typeof p !== "string") return "";
  const t = p.trim();
  if (!t) return "";
  if (/^<sys\s*\/?>$/i.test(t)) return "";
  const m = /^<sys>([\s\S]*)<\/sys>$/i.exec(t);
  return m ? m[1]!.trim() : t;
}

export function mergeSysPrefixes(a: unknown, b: unknown): string {
  const parts = [sysInner(a), sysInner(b)].filter((s) => s.length > 0);
  return parts.length ? "<sys>" + parts.join("\n") + "</sys>" : "<sys/>";
}

export function userTurn(prefix: string): { role: "user"; content: string } {
  return { role: "user", content: withLanguageNote(mergeSysPrefixes(prefix, "")) };
}

export function computeAccounting(m: UiMessage): UserMessageAccounting {
  const prefix = m.systemTagPrefix ? withLanguageNote(m.systemTagPrefix) + "\n\n" : "";
  return {
    visibleText: m.content ?? "",
    injectedText: prefix + (m.bgContext ?? "") + (m.mentionedBlocks ?? ""),
  };
}

export function fullUserText(m: UiMessage): string {
  const a = computeAccounting(m);
  return a.injectedText + a.visibleText;
}

/** The accounting rides on the wire message without ever being serialised. */
export function attachAccounting<T extends object>(wire: T, accounting: UserMessageAccounting): T {
  Object.defineProperty(wire, "userMessageAccounting", { value: accounting, enumerable: false, configurable: true });
  return wire;
}

export function accountingOf(wire: unknown): UserMessageAccounting | null {
  if (!wire || typeof wire !== "object") return null;
  const a = (wire as { userMessageAccounting?: UserMessageAccounting }).userMessageAccounting;
  return a && typeof a === "object" ? a : null;
}

export function stopReasonText(stopReason: string | undefined): string {
  switch (stopReason) {
    case "connect_timeout":
      return "Réponse coupée par l'app : aucun octet du serveur en 65 s";
    case "idle_timeout":
      return "Réponse coupée par l'app : flux muet 30 s";
    case "internal_abort":
      return "Réponse interrompue par l'arrêt de l'application";
    default:
      return "Réponse interrompue par l'utilisateur";
  }
}

export const SHORT_STOP_REASONS = {
  connect_timeout: "aucun octet du serveur en 65 s",
  idle_timeout: "flux muet 30 s",
  watchdog: "tour figé, coupé par le watchdog",
} as const;

export function interruptedSuffix(m: UiMessage): string {
  const text = m.content ?? "";
  return (text ? "\n\n" : "") + "[" + stopReasonText(m.stopReason) + "]";
}

export function displayedContent(m: UiMessage): string {
  const text = m.content ?? "";
  return m.interrupted ? text + interruptedSuffix(m) : text;
}

const CONTEXT_FILE = /<context_file path="([^"]*)">[\s\S]*?<\/context_file>/g;

export function splitSystemPrompt(
  system: string | undefined,
  userContext: string | undefined,
): { system: string | undefined; userContext: string } {
  if (typeof userContext === "string") return { system: system ? system : undefined, userContext };
  if (system && system.includes("<context_file")) {
    const blocks = system.match(CONTEXT_FILE) ?? [];
    const rest = system
      .replace(CONTEXT_FILE, "")
      .replace(/\r\n/g, "\n")
      .replace(/\n{3,}/g, "\n\n")
      .trim();
    return { system: rest || undefined, userContext: blocks.join("\n\n") };
  }
  return { system, userContext: "" };
}

export function joinParts(...parts: Array<string | undefined | null>): string {
  return parts
    .map((p) => (p ?? "").trim())
    .filter((p) => p.length > 0)
    .join("\n\n");
}

export function systemAndContextText(system: string | undefined, userContext: string | undefined): string {
  return joinParts(system, userContext);
}

export const estimateTokens = (chars: number): number => Math.round(chars / 3.5);

// ---- Payload breakdown ----

export interface PayloadBreakdown {
  chars: {
    system: number;
    tools: number;
    injected: number;
    user: number;
    assistant: number;
    toolUses: number;
    toolResults: number;
    other: number;
  };
  totalChars: number;
  toolResultCharsByName: Record<string, number>;
  toolUseCharsByName: Record<string, number>;
  systemSplit: { baseChars: number; contextFiles: Record<string, number>; catalogChars?: number };
}

export const BREAKDOWN_LABELS: Record<string, string> = {
  system: "prompt système",
  tools: "schémas des tools",
  injected: "contexte injecté",
  user: "U · messages user",
  assistant: "A · réponses assistant",
  toolUses: "tU · appels de tools",
  toolResults: "tR · résultats de tools",
  other: "reste du body",
};
export const breakdownLabel = (key: string): string => BREAKDOWN_LABELS[key] ?? key;

function sizeOf(v: unknown): number {
  if (v == null) return 0;
  if (typeof v === "string") return v.length;
  try {
    return jsonLength(v) ?? 0;
  } catch {
    return 0;
  }
}

export function payloadBreakdown(request: Record<string, any>): PayloadBreakdown {
  const chars = { system: 0, tools: 0, injected: 0, user: 0, assistant: 0, toolUses: 0, toolResults: 0, other: 0 };
  const toolResultCharsByName: Record<string, number> = {};
  const toolUseCharsByName: Record<string, number> = {};
  chars.system = sizeOf(request.system) + sizeOf(request.user_context);
  chars.tools = sizeOf(request.tools);
  const messages: any[] = Array.isArray(request.messages) ? request.messages : [];
  const names = new Map<string, string>();
  for (const m of messages)
    if (Array.isArray(m?.content))
      for (const b of m.content) if (b?.type === "tool_use" && typeof b.id === "string") names.set(b.id, b.name);
  for (const m of messages) {
    const role = m?.role === "assistant" ? "assistant" : "user";
    const acc = role === "user" ? accountingOf(m) : null;
    if (acc) chars.injected += acc.injectedText.length;
    if (typeof m?.content === "string") {
      chars[role] += acc ? acc.visibleText.length : m.content.length;
    } else if (Array.isArray(m?.content)) {
      for (const b of m.content) {
        if (b?.type === "tool_result") {
          const n = sizeOf(b.content);
          const name = names.get(b.tool_use_id) ?? "inconnu";
          chars.toolResults += n;
          toolResultCharsByName[name] = (toolResultCharsByName[name] ?? 0) + n;
        } else if (b?.type === "tool_use") {
          const n = sizeOf(b);
          const name = typeof b.name === "string" && b.name ? b.name : "inconnu";
          chars.toolUses += n;
          toolUseCharsByName[name] = (toolUseCharsByName[name] ?? 0) + n;
        } else if (b?.type === "text" && role === "user" && acc) {
          chars.user += acc.visibleText.length;
        } else chars[role] += sizeOf(b);
      }
    }
  }
  const totalChars = sizeOf(request);
  const counted = Object.values(chars).reduce((a, b) => a + b, 0);
  chars.other = Math.max(0, totalChars - counted);
  const systemSplit: PayloadBreakdown["systemSplit"] = { baseChars: 0, contextFiles: {} };
  for (const text of [request.system, request.user_context]) {
    if (typeof text !== "string" || !text) continue;
    for (const m of text.matchAll(CONTEXT_FILE)) {
      const path = m[1] || "inconnu";
      systemSplit.contextFiles[path] = (systemSplit.contextFiles[path] ?? 0) + m[0].length;
    }
    const outside = text.replace(CONTEXT_FILE, "");
    const at = outside.indexOf("## Documentation du projet");
    if (at >= 0) {
      systemSplit.baseChars += at;
      systemSplit.catalogChars = (systemSplit.catalogChars ?? 0) + (outside.length - at);
    } else systemSplit.baseChars += outside.length;
  }
  return { chars, totalChars, toolResultCharsByName, toolUseCharsByName, systemSplit };
}

export interface BreakdownDelta {
  key: string;
  chars: number;
  tokens: number;
}

export function payloadBreakdownDiff(
  current: PayloadBreakdown,
  previous: PayloadBreakdown | null | undefined,
): { categories: BreakdownDelta[]; toolResults: BreakdownDelta[]; totalChars: number; totalTokens: number } | null {
  if (!previous) return null;
  const diff = (cur: Record<string, number>, prev: Record<string, number>): BreakdownDelta[] =>
    [...new Set([...Object.keys(cur), ...Object.keys(prev)])]
      .map((key) => {
        const chars = (cur[key] ?? 0) - (prev[key] ?? 0);
        return { key, chars, tokens: estimateTokens(chars) };
      })
      .filter((d) => d.chars !== 0)
      .sort((a, b) => b.chars - a.chars);
  const totalChars = current.totalChars - previous.totalChars;
  return {
    categories: diff(current.chars, previous.chars),
    toolResults: diff(current.toolResultCharsByName, previous.toolResultCharsByName),
    totalChars,
    totalTokens: estimateTokens(totalChars),
  };
}

// ---- Message list normalisation ----

export function normalizeMessageIds<T extends UiMessage>(messages: T[]): T[] {
  let max = 0;
  for (const m of messages) if (typeof m.id === "number" && Number.isFinite(m.id) && m.id > max) max = m.id;
  let next = Math.max(1, max + 1);
  const used = new Set<number>();
  let changed = false;
  const out = messages.map((m) => {
    if (typeof m.id === "number" && Number.isFinite(m.id) && !used.has(m.id)) {
      used.add(m.id);
      return m;
    }
    changed = true;
    const id = next++;
    used.add(id);
    return { ...m, id };
  });
  return changed ? out : messages;
}

const FINISHED = new Set(["success", "error", "rejected", "interrupted"]);

export const isPendingQuestion = (m: UiMessage): boolean =>
  m.toolEvent?.name === "ask_user" && m.toolEvent?.status === "pending_approval";

export function dropUnfinishedToolMessages<T extends UiMessage>(messages: T[]): T[] {
  const kept = messages.filter(
    (m) => m.type !== "tool" || FINISHED.has(m.toolEvent?.status ?? "") || isPendingQuestion(m),
  );
  return normalizeMessageIds(kept.length === messages.length ? messages : kept);
}

export function persistableMessages<T extends UiMessage>(messages: T[]): T[] {
  return messages
    .filter((m) => !m.streaming && !m.ephemeral && !m.hidden)
    .map((m) => ("streaming" in m ? { ...m, streaming: false } : m));
}

export function snapshotMessagesForSave<T extends UiMessage>(messages: T[]): T[] {
  const list = dropUnfinishedToolMessages(messages).filter((m) => !m.ephemeral && !m.hidden);
  let last = -1;
  for (let i = list.length - 1; i >= 0; i--)
    if (list[i]!.type === "assistant") {
      last = i;
      break;
    }
  return list.map((m, i) => {
    const out: T = { ...m };
    if (i === last && m.streaming) {
      out.interrupted = true;
      out.stopReason = "internal_abort";
    }
    if ("streaming" in out) out.streaming = false;
    return out;
  });
}

export const hasConversationContent = (messages: UiMessage[]): boolean =>
  messages.some((m) => m.type === "user" || m.type === "assistant" || m.type === "tool");

export const hasPendingQuestion = (messages: UiMessage[]): boolean => messages.some(isPendingQuestion);

export const INTERRUPTED_TOOL_RESULT = [
  "TOOL_INTERRUPTED_BY_USER",
  "no_result",
  "MODEL_ACTION: this call was cut short before it returned — it did not fail and produced nothing usable. Do not replay it verbatim unless the goal still stands.",
].join("\n");

export function dismissedFormResult(question: string | undefined): string {
  const lines = ["FORM_DISMISSED_WITHOUT_ANSWER"];
  if (question) lines.push("question=" + question);
  lines.push(
    "no_option_selected",
    "MODEL_ACTION: the form is closed and unanswered — do not replay it verbatim; ask again only with a new reason, or continue without that choice.",
  );
  return lines.join("\n");
}

export function stripOrphanToolBlocks<T extends UiMessage>(
  messages: T[],
  now: number,
  options: { keepPendingGates?: boolean } = {},
): { kept: T[]; removedIds: unknown[] } {
  const handled: unknown[] = [];
  const kept: T[] = [];
  for (const m of messages) {
    const ev = m.toolEvent;
    if (m.type !== "tool" || !ev || FINISHED.has(ev.status ?? "") || (options.keepPendingGates && isPendingQuestion(m))) {
      kept.push(m);
      continue;
    }
    handled.push(ev.id);
    if (typeof ev.startedAt === "number") {
      kept.push({
        ...m,
        toolEvent: {
          ...ev,
          status: "interrupted",
          durationMs: Math.max(0, now - ev.startedAt),
          ...(ev.result ? {} : { result: INTERRUPTED_TOOL_RESULT }),
        },
      });
    } else if (ev.name === "ask_user") {
      const q = typeof ev.input?.question === "string" ? ev.input.question : "";
      kept.push({ ...m, toolEvent: { ...ev, status: "rejected", result: dismissedFormResult(q) } });
    }
  }
  return handled.length ? { kept, removedIds: handled } : { kept: messages, removedIds: [] };
}
