// Closing the approval and escalation cards of a turn that ends or is torn down.
import type { RunnerStore } from "./turnFinish";

/** Closes the approval and escalation cards still open, refused, so their waiting calls end. */
export function releasePendingCards(store: Pick<RunnerStore, "pendingApproval" | "pendingEscalation">): void {
  try {
    store.pendingApproval?.resolve("reject");
  } catch {
    /* a card that fails to close is still cleared */
  }
  try {
    store.pendingEscalation?.resolve(false);
  } catch {
    /* idem */
  }
  store.pendingApproval = null;
  store.pendingEscalation = null;
}
