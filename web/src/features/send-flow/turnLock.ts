// One turn per tab: starting a turn takes a new generation and marks a send in flight; only the
// holder of the current generation may clear it, so a stop or a newer turn silently wins.

export interface TurnLockStore {
  turnLockGen: number;
  sendInFlight: boolean;
}

export function startTurnLock(store: TurnLockStore): number {
  store.turnLockGen += 1;
  store.sendInFlight = true;
  return store.turnLockGen;
}

export const holdsTurnLock = (store: TurnLockStore, gen: number): boolean => store.turnLockGen === gen;

export function releaseTurnLock(store: TurnLockStore, gen: number): void {
  if (store.turnLockGen === gen) store.sendInFlight = false;
}

/** A stop: every running step finds its generation taken over. */
export function breakTurnLock(store: TurnLockStore): void {
  store.turnLockGen += 1;
  store.sendInFlight = false;
}
