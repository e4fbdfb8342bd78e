// Why a turn's controller was aborted: the reason is kept beside the signal, so every part of the
// page tells a user's stop from an internal one.

export type AbortReason =
  | "user_stop"
  | "cancel_endpoint"
  | "new_conversation"
  | "load_conversation"
  | "restore_session"
  | "close_tab"
  | "stall_recovery"
  | "connect_timeout"
  | "idle_timeout"
  | "unknown_internal";

const USER_REASONS: ReadonlySet<string> = new Set([
  "user_stop",
  "cancel_endpoint",
  "new_conversation",
  "load_conversation",
  "restore_session",
  "close_tab",
]);
const ALL_REASONS: ReadonlySet<string> = new Set([...USER_REASONS, "stall_recovery", "connect_timeout", "idle_timeout", "unknown_internal"]);

const recordedReasons = new WeakMap<AbortSignal, AbortReason>();

export function abortWithReason(controller: AbortController | null | undefined, reason: AbortReason): void {
  if (!controller) return;
  recordedReasons.set(controller.signal, reason);
  try {
    controller.abort(reason);
  } catch {
    controller.abort();
  }
}

export function abortReasonOf(controller: AbortController | null | undefined): AbortReason | null {
  if (!controller || !controller.signal.aborted) return null;
  const recorded = recordedReasons.get(controller.signal);
  if (recorded) return recorded;
  const own = controller.signal.reason;
  return typeof own === "string" && ALL_REASONS.has(own) ? (own as AbortReason) : "unknown_internal";
}

export const isUserAbortReason = (reason: string | null | undefined): boolean => !!reason && USER_REASONS.has(reason);
export const isQuietAbortReason = (reason: string | null | undefined): boolean =>
  isUserAbortReason(reason) || reason === "connect_timeout" || reason === "stall_recovery";
