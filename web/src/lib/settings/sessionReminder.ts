// The session-state reminder's two settings: whether it runs, and how many tokens make a batch.
import { settings } from "./settings.ts";

export const SESSION_STATE_REMINDER_KEY = "zentrova.sessionStateReminder.enabled";
export const SESSION_STATE_TOKENS_KEY = "zentrova.sessionStateReminder.tokenBatch";
export const DEFAULT_SESSION_STATE_TOKEN_BATCH = 50_000;
const MIN_TOKEN_BATCH = 1_000;

const read = (key: string): string | null => {
  try {
    return settings.getItem(key);
  } catch {
    return null;
  }
};

export const getSessionStateReminderEnabled = (): boolean => read(SESSION_STATE_REMINDER_KEY) !== "false";

export function setSessionStateReminderEnabled(on: boolean): void {
  settings.setItem(SESSION_STATE_REMINDER_KEY, on ? "true" : "false");
}

export function getSessionStateTokenBatch(): number {
  const stored = read(SESSION_STATE_TOKENS_KEY)?.trim() ?? "";
  const n = /^[0-9]+$/.test(stored) ? Number(stored) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : DEFAULT_SESSION_STATE_TOKEN_BATCH;
}

/** Stored rounded and never below a thousand tokens. */
export function setSessionStateTokenBatch(tokens: number): void {
  const rounded = Number.isFinite(tokens) ? Math.round(tokens) : DEFAULT_SESSION_STATE_TOKEN_BATCH;
  settings.setItem(SESSION_STATE_TOKENS_KEY, String(Math.max(MIN_TOKEN_BATCH, rounded)));
}
