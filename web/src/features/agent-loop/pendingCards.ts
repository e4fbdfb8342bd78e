// Closing the approval and escalation cards of a turn that ends or is torn down.
import type { RunnerStore } from "./runnerStore";

// How many times each store's cards were released: a card queued behind an open one belongs to
// the same turn, and a turn ended this way (a stream error) keeps its turn generation.
const releases = new WeakMap<object, number>();

/** The store's release count; a queued card compares it with the count it was queued under. */
export const pendingCardReleases = (store: object): number => releases.get(store) ?? 0;

/** Closes the approval and escalation cards still open, refused, so their waiting calls end. */
export function releasePendingCards(store: Pick<RunnerStore, "pendingApproval" | "pendingEscalation">): void {
  releases.set(store, pendingCardReleases(store) + 1);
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
