// A page-wide brake on agent rounds for the panel orchestration and the developer tools: in
// "step" or "pause" mode a round in scope waits before its request until released.
export type RoundHoldMode = "off" | "step" | "pause";
type ScopePredicate = (convId: string) => boolean;

declare global {
  // eslint-disable-next-line no-var
  var __keRoundHoldScope: ScopePredicate | undefined;
}

let mode: RoundHoldMode = "off";
/** The parts of the request a held round is about to send, for the views that show it. */
export interface HeldRoundRequest {
  model?: string;
  system?: string;
  userContext?: string;
  tools?: unknown;
  messages: readonly unknown[];
}

const held = new Map<string, { round: number; since: number; release: () => void; request: HeldRoundRequest | null }>();
const userTurnNext = new Set<string>();
const userTurnNow = new Set<string>();

const inScope = (convId: string): boolean => {
  const scope = globalThis.__keRoundHoldScope;
  try {
    return typeof scope === "function" && scope(convId) === true;
  } catch {
    return false;
  }
};

export const roundHold = {
  get mode(): RoundHoldMode {
    return mode;
  },
  held(): Array<{ convId: string; round: number; since: number }> {
    return [...held].map(([convId, h]) => ({ convId, round: h.round, since: h.since }));
  },
  /** The request the conversation's held round will send, or null when it is not held. */
  heldRequest(convId: string): HeldRoundRequest | null {
    return held.get(convId)?.request ?? null;
  },
  holdBeforeRound(convId: string, round: number, signal?: AbortSignal | null, request: HeldRoundRequest | null = null): Promise<number> {
    if (mode === "off" || signal?.aborted || held.has(convId) || userTurnNow.has(convId) || !inScope(convId)) return Promise.resolve(0);
    const t0 = performance.now();
    return new Promise<number>((resolve) => {
      const release = () => {
        held.delete(convId);
        signal?.removeEventListener("abort", release);
        resolve(performance.now() - t0);
      };
      held.set(convId, { round, since: Date.now(), release, request });
      signal?.addEventListener("abort", release, { once: true });
    });
  },
  markUserTurn(convId: string): void {
    userTurnNext.add(convId);
  },
  beginTurn(convId: string): void {
    if (userTurnNext.delete(convId)) userTurnNow.add(convId);
    else userTurnNow.delete(convId);
  },
  release(ids?: readonly string[]): string[] {
    const chosen = ids ? ids.filter((id) => held.has(id)) : [...held.keys()];
    for (const id of chosen) held.get(id)!.release();
    return chosen;
  },
  setMode(next: RoundHoldMode): void {
    mode = next;
    if (next === "off") roundHold.release();
  },
  stepOnce(): void {
    mode = "step";
    roundHold.release();
  },
  resumeAll(): void {
    roundHold.setMode("off");
  },
  explain(convId: string): { user_turn: boolean; in_scope: boolean; scope_set: boolean } {
    return { user_turn: userTurnNow.has(convId), in_scope: inScope(convId), scope_set: typeof globalThis.__keRoundHoldScope === "function" };
  },
};
