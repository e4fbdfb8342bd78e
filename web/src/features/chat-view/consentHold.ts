// A streaming turn waits on the user while a file-access consent of its conversation is at the
// head of the page-wide queue; the view gives back only the state it took.
import type { ChatState } from "$features/agent-loop";

export interface ConsentHold {
  /** The state to set now, or null to leave it. */
  next: ChatState | null;
  /** Whether the view holds the turn after this step. */
  held: boolean;
}

export function consentHoldStep(state: ChatState, headIsMine: boolean, held: boolean): ConsentHold {
  if (headIsMine) {
    if (state === "streaming") return { next: "awaiting_user", held: true };
    return { next: null, held: held && state === "awaiting_user" };
  }
  if (held && state === "awaiting_user") return { next: "streaming", held: false };
  return { next: null, held: false };
}
