// The privacy filter every report body passes before it leaves the page: secrets and user
// folders are redacted, conversation-like and content values become markers, long texts and
// arrays are cut, deep values folded.
import { shortHash } from "$lib/sha256";
import { anonymizeHomePaths, redactSecrets } from "./redact.ts";

// The fixed redaction limits.
const MAX_STRING = 300;
const KEEP_HEAD = 120;
const MAX_TECHNICAL = 10_000;
const MAX_DEPTH = 6;
const MAX_ARRAY = 20;
const TRUNCATED_SUFFIX = "_truncated";
const ARRAY_CAPS: Record<string, number> = {
  checkpoints: 500,
  js_errors: 100,
  levels_tried: 100,
  events: 1000,
  ipc: 300,
  console: 150,
  injected_context: 80,
};
const STACK_KEYS = new Set(["stacktrace", "stack", "backtrace"]);
const CONTENT_KEYS = new Set([
  "content", "contents", "text", "prompt", "prompts", "messages", "completion", "completions", "delta", "choices",
  "transcript", "conversation", "chat", "chat_content", "user_input", "user_message", "assistant_message",
  "response_text", "excerpt", "snippet", "system_prompt", "tool_args_excerpt", "old_str", "new_str",
]);

const CONVERSATION_LIKE: readonly RegExp[] = [
  /"role"\s*:\s*"(?:user|assistant|system|tool|developer)"/i,
  /"(?:content|text|prompt|completion|input_text|output_text)"\s*:\s*["[{]/i,
  /<\/?(?:sys|context_file|user_message|assistant_message|session_reminder)\b[^>]*>/i,
  /```[^\n]*\n[\s\S]{80,}?```/,
  /^\s*(?:Human|Assistant|User)\s*:\s*\S/im,
];
const TECHNICAL_START =
  /^\s*(?:\[[\w.:/ -]{1,40}\]|[A-Z]\w*(?:Error|Exception|Warning)\b|HTTP[/ ]|\d{3} |at \S+ ?\(|E[A-Z]{3,}\b|Uncaught|Unhandled|panicked|assert\w*|warning:|error:|failed|invalid|cannot|unable|[{[<])/i;

/** "[redacted:<length>:<first 8 hex of SHA-256>]". */
export function redactionMarker(text: string): string {
  return `[redacted:${Array.from(text).length}:${shortHash(text)}]`;
}

export const isConversationLike = (text: string): boolean => CONVERSATION_LIKE.some((re) => re.test(text));
export const isTechnicalText = (text: string): boolean => TECHNICAL_START.test(text);

function jsonOf(value: unknown): string {
  try {
    return JSON.stringify(value, (_k, v) => (typeof v === "bigint" ? v.toString() : v)) ?? String(value);
  } catch {
    return "[unserializable]";
  }
}

function sanitizeString(key: string, raw: string, consented: boolean): string {
  const text = anonymizeHomePaths(redactSecrets(raw));
  if (STACK_KEYS.has(key.toLowerCase())) {
    return text.length > MAX_TECHNICAL ? `${text.slice(0, MAX_TECHNICAL)}… ${redactionMarker(text)}` : text;
  }
  if (!consented && isConversationLike(text)) return redactionMarker(text);
  if (text.length > MAX_STRING) {
    return isTechnicalText(text) ? `${text.slice(0, KEEP_HEAD)}… ${redactionMarker(text)}` : redactionMarker(text);
  }
  return text;
}

const DROP = Symbol("drop");

function sanitizeValue(key: string, value: unknown, depth: number, consented: boolean): unknown {
  if (value === undefined || typeof value === "function" || typeof value === "symbol") return DROP;
  if (value === null || typeof value === "number" || typeof value === "boolean") return value;
  if (typeof value === "bigint") return value.toString();
  if (!consented && CONTENT_KEYS.has(key.toLowerCase())) return redactionMarker(typeof value === "string" ? value : jsonOf(value));
  if (typeof value === "string") return sanitizeString(key, value, consented);
  if (typeof value === "object") {
    if (depth >= MAX_DEPTH) return redactionMarker(jsonOf(value));
    if (Array.isArray(value)) return sanitizeArray(key, value, depth, consented).items;
    return sanitizeObject(value as Record<string, unknown>, depth + 1, consented, null);
  }
  return sanitizeString(key, String(value), consented);
}

function sanitizeArray(key: string, list: unknown[], depth: number, consented: boolean): { items: unknown[]; dropped: number } {
  const cap = ARRAY_CAPS[key] ?? MAX_ARRAY;
  const kept = list.length > cap ? list.slice(list.length - cap) : list;
  const items: unknown[] = [];
  for (const item of kept) {
    const v = sanitizeValue(key, item, depth + 1, consented);
    items.push(v === DROP ? null : v);
  }
  return { items, dropped: list.length - kept.length };
}

function sanitizeObject(record: Record<string, unknown>, depth: number, consented: boolean, consent: ReadonlySet<string> | null): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) {
    // Nested values inherit the consent of the top-level key that holds them.
    const allowed = consent ? consent.has(key) : consented;
    if (Array.isArray(value) && depth < MAX_DEPTH && !(!allowed && CONTENT_KEYS.has(key.toLowerCase()))) {
      const { items, dropped } = sanitizeArray(key, value, depth, allowed);
      out[key] = items;
      const counter = `${key}${TRUNCATED_SUFFIX}`;
      if (dropped > 0 && !(counter in record)) out[counter] = dropped;
      continue;
    }
    const v = sanitizeValue(key, value, depth, allowed);
    if (v !== DROP) out[key] = v;
  }
  return out;
}

/** The record as it may leave the page; `consentedKeys` are top-level keys whose content may go. */
export function sanitizeReport(record: Record<string, unknown>, consentedKeys: Iterable<string> = []): Record<string, unknown> {
  try {
    return sanitizeObject(record, 0, false, new Set(consentedKeys));
  } catch {
    return { checkpoint: typeof record.checkpoint === "string" ? record.checkpoint : "desktop_unknown", message: "[unsanitizable]" };
  }
}

/** One console argument as the reports carry it. */
function argumentText(arg: unknown): string {
  if (typeof arg === "string") return arg;
  if (arg instanceof Error) return `${arg.name}: ${arg.message}`;
  const json = jsonOf(arg);
  return json === "[unserializable]" ? String(arg) : json;
}

/** Console arguments, each sanitized as a string, joined with one blank. */
export function joinConsoleArguments(args: readonly unknown[]): string {
  return args
    .map((arg) => {
      try {
        return sanitizeString("", argumentText(arg), false);
      } catch {
        return "[unserializable]";
      }
    })
    .join(" ");
}
