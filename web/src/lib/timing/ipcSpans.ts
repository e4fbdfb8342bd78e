// The page's command-call span recorder: the bridge hands it every call's name, duration and
// start; it keeps a small ring of durations per name, raises an escalation when a call is slower
// than its family's ceiling, and sends the escalations worth keeping to the back end's span
// store, in throttled batches by default. Spans carry names and durations, never arguments.
import { invoke, isShellAvailable, type IpcCount } from "$lib/bridge";
import { isPerfToggleOn } from "$lib/tuning";
import { shouldEscalateSpan } from "./observatory.svelte";

export type SpanFamily = "ipc_plugin" | "ipc_cmd";

/** A span escalates when its duration is strictly above its family's ceiling. */
export const ESCALATION_CEILINGS_MS: Readonly<Record<string, number>> = {
  ipc_plugin: 20,
  ipc_cmd: 10,
  spawn: 50,
  http: 500,
  tool: 1000,
};

export const RING_SIZE = 8;
export const SNAPSHOT_MAX = 12;
export const BATCH_WINDOW_MS = 60_000;
export const BATCH_WINDOW_MAX = 60;
export const BATCH_SEND_AT = 60;
export const BATCH_FLUSH_DELAY_MS = 10_000;
export const BATCH_KEEP_AFTER_FAILURE = 60;

export interface SpanEscalation {
  name: string;
  at: number;
  dur_ms: number;
  family: string;
}

export interface SpanAggregateEntry {
  name: string;
  family: string;
  durs: number[];
  lastAt: number;
  count: number;
}

interface Aggregate {
  name: string;
  family: string;
  durs: number[];
  idx: number;
  count: number;
  lastAt: number;
}

interface PersistedSpan {
  at_ms: number;
  name: string;
  family: string;
  dur_ms: number;
  conv_id: null;
  children: SpanAggregateEntry[];
}

type Listener = (span: SpanEscalation) => void;

const aggregates = new Map<string, Aggregate>();
const listeners = new Set<Listener>();
let installed = false;

const persistence = {
  pending: [] as PersistedSpan[],
  windowStart: 0,
  windowCount: 0,
  timer: null as ReturnType<typeof setTimeout> | null,
  inFlight: null as Promise<void> | null,
};

export const spanFamily = (name: string): SpanFamily => (name.startsWith("plugin:") ? "ipc_plugin" : "ipc_cmd");

/** The function published as `__keIpcSpan`. */
export function recordIpcSpan(name: string, durationMs: number, startMs: number): void {
  const family = spanFamily(name);
  let entry = aggregates.get(name);
  if (!entry) {
    entry = { name, family, durs: new Array<number>(RING_SIZE).fill(0), idx: 0, count: 0, lastAt: 0 };
    aggregates.set(name, entry);
  }
  entry.durs[entry.idx] = durationMs;
  entry.idx = (entry.idx + 1) % RING_SIZE;
  entry.count += 1;
  entry.lastAt = startMs;
  entry.family = family;
  const ceiling = ESCALATION_CEILINGS_MS[family];
  if (ceiling === undefined || !(durationMs > ceiling)) return;
  const escalation: SpanEscalation = { name, at: startMs, dur_ms: durationMs, family };
  for (const listener of [...listeners]) {
    try {
      listener(escalation);
    } catch {
      /* a listener's failure is its own */
    }
  }
}

function snapshotEntry(a: Aggregate): SpanAggregateEntry {
  const durs = a.count <= RING_SIZE ? a.durs.slice(0, a.count) : [...a.durs.slice(a.idx), ...a.durs.slice(0, a.idx)];
  return { name: a.name, family: a.family, durs, lastAt: a.lastAt, count: a.count };
}

/** One entry per recorded name; durations oldest first. */
export function ipcSpanSnapshot(): SpanAggregateEntry[] {
  return [...aggregates.values()].map(snapshotEntry);
}

/** Registers an escalation listener; the answer unregisters it. */
export function onSpanEscalation(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** A copy of the bridge's call counters, for the issue report. */
export function ipcCallCounts(): Record<string, IpcCount> {
  try {
    const counts = (globalThis as unknown as Window).__keIpcCounts;
    if (!counts || typeof counts !== "object") return {};
    return Object.fromEntries(Object.entries(counts).map(([name, c]) => [name, { ...c }]));
  } catch {
    return {};
  }
}

const recentSnapshot = (): SpanAggregateEntry[] =>
  [...aggregates.values()]
    .sort((a, b) => b.lastAt - a.lastAt)
    .slice(0, SNAPSHOT_MAX)
    .map(snapshotEntry);

function persistenceFilter(span: SpanEscalation): void {
  if (span.family !== "ipc_cmd" && span.family !== "ipc_plugin") return;
  if (span.name.startsWith("timing_")) return;
  if (!shouldEscalateSpan(span)) return;
  persistSpan(span);
}

function persistSpan(span: SpanEscalation): void {
  if (!isShellAvailable()) return;
  const snapshot = recentSnapshot();
  if (!isPerfToggleOn("perf_timing_persist_batch")) {
    const args = { at_ms: span.at, name: span.name, family: span.family, dur_ms: span.dur_ms, conv_id: null, children_json: JSON.stringify(snapshot) };
    invoke("timing_persist_span", { args }).catch((err) => console.warn("[ipcSeam] persist tier-3 failed:", err));
    return;
  }
  const now = Date.now();
  if (now - persistence.windowStart > BATCH_WINDOW_MS) {
    persistence.windowStart = now;
    persistence.windowCount = 0;
  }
  if (persistence.windowCount >= BATCH_WINDOW_MAX) return;
  persistence.windowCount += 1;
  persistence.pending.push({ at_ms: span.at, name: span.name, family: span.family, dur_ms: span.dur_ms, conv_id: null, children: snapshot });
  if (persistence.pending.length >= BATCH_SEND_AT) void sendPendingSpans();
  else scheduleSend();
}

function scheduleSend(): void {
  if (persistence.timer !== null) return;
  persistence.timer = setTimeout(() => {
    persistence.timer = null;
    void sendPendingSpans();
  }, BATCH_FLUSH_DELAY_MS);
}

/** Sends the pending batch now; a send already in flight is shared. Never rejects. */
export function sendPendingSpans(): Promise<void> {
  if (persistence.timer !== null) {
    clearTimeout(persistence.timer);
    persistence.timer = null;
  }
  if (persistence.inFlight) return persistence.inFlight;
  if (persistence.pending.length === 0) return Promise.resolve();
  const taken = persistence.pending;
  persistence.pending = [];
  persistence.inFlight = (async () => {
    try {
      await invoke("timing_persist_spans", { args: { spans: taken } });
    } catch (err) {
      persistence.pending = [...taken, ...persistence.pending].slice(-BATCH_KEEP_AFTER_FAILURE);
      console.warn("[ipcSeam] persist tier-3 batch failed:", err);
    } finally {
      persistence.inFlight = null;
      if (persistence.pending.length > 0) scheduleSend();
    }
  })();
  return persistence.inFlight;
}

/** When the page goes away: the pending batch, then the back end's own flush; failures ignored. */
export function flushSpansOnUnload(): Promise<void> {
  return sendPendingSpans()
    .then(() => invoke("timing_flush_spans"))
    .then(
      () => {},
      () => {},
    );
}

/** Installs the recorder once: the persistence filter, the replayed queue, `__keIpcSpan`. */
export function installIpcSpanRecorder(): void {
  if (installed) return;
  installed = true;
  onSpanEscalation(persistenceFilter);
  const g = globalThis as unknown as Window;
  try {
    const queue: unknown = g.__keIpcSpanQueue;
    if (Array.isArray(queue)) {
      for (const item of queue) {
        if (!Array.isArray(item) || item.length !== 3) continue;
        const [name, dur, start] = item as [unknown, unknown, unknown];
        if (typeof name === "string" && typeof dur === "number" && typeof start === "number") recordIpcSpan(name, dur, start);
      }
    }
    g.__keIpcSpanQueue = [];
  } catch {
    /* a damaged queue is dropped */
  }
  g.__keIpcSpan = recordIpcSpan;
}

/** Test seam: the recorder as before installation. */
export function resetIpcSpanRecorderForTests(): void {
  aggregates.clear();
  listeners.clear();
  installed = false;
  if (persistence.timer !== null) clearTimeout(persistence.timer);
  persistence.pending = [];
  persistence.windowStart = 0;
  persistence.windowCount = 0;
  persistence.timer = null;
  persistence.inFlight = null;
  const g = globalThis as unknown as Window;
  delete g.__keIpcSpan;
  delete g.__keIpcSpanQueue;
}
