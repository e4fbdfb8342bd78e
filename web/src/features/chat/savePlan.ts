// What one write of a conversation must send: nothing, the whole body, or only the messages and
// header that changed since the last command sent for it. The state is committed when the
// command leaves, so the next delta builds on it even while that command is still in flight.

export const SAVE_STATES_MAX = 32;
export const DEEP_LIMIT = 12;

/** Stands for a value nested deeper than the copy goes; never equal to anything. */
const TOO_DEEP: unique symbol = Symbol("too-deep");

interface Snapshot {
  messages: Map<number, unknown>;
  order: number[];
  meta: Record<string, unknown>;
}

export interface ConvSaveState {
  seq: number;
  primed: boolean;
  committed: Snapshot | null;
  staged: Snapshot | null;
}

export interface MessageDelta {
  msgId: number;
  op: "set" | "delete";
  message?: unknown;
}

export interface SaveDelta {
  baseSeq: number;
  messageDeltas: MessageDelta[];
  order?: number[];
  meta?: Record<string, unknown>;
  savedAt: unknown;
}

export type SavePlan = { kind: "skip" } | { kind: "full" } | { kind: "delta"; delta: SaveDelta };

export function deepCopy(value: unknown, depth = 0): unknown {
  if (value === null || typeof value !== "object") return value;
  if (depth >= DEEP_LIMIT) return TOO_DEEP;
  if (Array.isArray(value)) return value.map((v) => deepCopy(v, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) if (v !== undefined) out[k] = deepCopy(v, depth + 1);
  return out;
}

export function deepEqual(a: unknown, b: unknown, depth = 0): boolean {
  if (a === TOO_DEEP || b === TOO_DEEP) return false;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return a === b;
  if (depth >= DEEP_LIMIT) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((v, i) => deepEqual(v, b[i], depth + 1));
  }
  // Each value of `b` (the live side) read once; `a`'s defined keys are then only counted.
  let defined = 0;
  for (const k of Object.keys(b)) {
    const v = (b as any)[k];
    if (v === undefined) continue;
    defined++;
    if (!deepEqual((a as any)[k], v, depth + 1)) return false;
  }
  for (const k of Object.keys(a)) if ((a as any)[k] !== undefined && --defined < 0) return false;
  return defined === 0;
}

/** Every key but `messages` whose value is defined; `savedAt` too unless told otherwise. */
export function headerOf(body: Record<string, unknown>, withSavedAt: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(body)) {
    if (k === "messages" || v === undefined || (!withSavedAt && k === "savedAt")) continue;
    out[k] = v;
  }
  return out;
}

type SavedBody = { convId: string; messages?: unknown[]; savedAt?: unknown; [k: string]: unknown };

/** The messages' ids in order; null unless each is a finite number met once. */
function messageIds(messages: readonly unknown[]): number[] | null {
  const order = messages.map((m) => (m as { id?: unknown })?.id);
  if (order.some((id) => typeof id !== "number" || !Number.isFinite(id)) || new Set(order).size !== order.length) return null;
  return order as number[];
}

/** The per-conversation states, least recently used first out; the one in use always stays. */
export class SaveStates {
  private states = new Map<string, ConvSaveState>();

  get(convId: string): ConvSaveState {
    let state = this.states.get(convId);
    if (state) this.states.delete(convId);
    else state = { seq: 0, primed: false, committed: null, staged: null };
    this.states.set(convId, state);
    while (this.states.size > SAVE_STATES_MAX) {
      const oldest = this.states.keys().next().value as string;
      this.states.delete(oldest);
    }
    return state;
  }

  peek(convId: string): ConvSaveState | undefined {
    return this.states.get(convId);
  }

  reset(convId: string): void {
    const state = this.states.get(convId);
    if (!state) return;
    state.primed = false;
    state.committed = null;
    state.staged = null;
  }

  drop(convId: string): void {
    this.states.delete(convId);
  }

  clear(): void {
    this.states.clear();
  }

  get size(): number {
    return this.states.size;
  }

  commit(convId: string, kind: "full" | "delta"): void {
    const state = this.states.get(convId);
    if (!state) return;
    if (state.staged) state.committed = state.staged;
    state.staged = null;
    if (kind === "full") {
      state.seq = 0;
      state.primed = true;
    } else state.seq += 1;
  }

  /**
   * Takes a document just read from its file as the base of the next delta, as a whole write of
   * it would have left it; what this page already sent for it stays the base instead. False when
   * its ids allow no delta (its first write is then whole).
   */
  prime(body: SavedBody): boolean {
    const state = this.get(body.convId);
    if (state.primed) return false;
    const messages = Array.isArray(body.messages) ? body.messages : [];
    const ids = messageIds(messages);
    if (!ids) return false;
    const copies = new Map<number, unknown>();
    messages.forEach((m, i) => copies.set(ids[i]!, deepCopy(m)));
    state.committed = { messages: copies, order: ids, meta: deepCopy(headerOf(body, false)) as Record<string, unknown> };
    state.staged = null;
    state.seq = 0;
    state.primed = true;
    return true;
  }

  plan(body: SavedBody, forceFull: boolean): SavePlan {
    const state = this.get(body.convId);
    const messages = Array.isArray(body.messages) ? body.messages : [];
    const ids = messageIds(messages);
    if (!ids) {
      this.reset(body.convId);
      return { kind: "full" };
    }
    const base = state.primed ? state.committed : null;
    const copies = new Map<number, unknown>();
    const deltas: MessageDelta[] = [];
    messages.forEach((m, i) => {
      const id = ids[i]!;
      const prior = base?.messages.get(id);
      if (base && base.messages.has(id) && deepEqual(prior, m)) copies.set(id, prior);
      else {
        copies.set(id, deepCopy(m));
        if (base) deltas.push({ msgId: id, op: "set", message: m });
      }
    });
    if (base) for (const id of base.order) if (!copies.has(id)) deltas.push({ msgId: id, op: "delete" });
    const header = headerOf(body, false);
    const headerChanged = !base || !deepEqual(base.meta, header);
    state.staged = { messages: copies, order: ids, meta: headerChanged ? (deepCopy(header) as Record<string, unknown>) : base!.meta };
    if (forceFull || !base) return { kind: "full" };
    const orderChanged = ids.length !== base.order.length || ids.some((id, i) => id !== base.order[i]);
    if (deltas.length === 0 && !orderChanged && !headerChanged) return { kind: "skip" };
    const delta: SaveDelta = { baseSeq: state.seq, messageDeltas: deltas, savedAt: body.savedAt };
    if (orderChanged) delta.order = ids;
    if (headerChanged) delta.meta = headerOf(body, true);
    return { kind: "delta", delta };
  }
}
