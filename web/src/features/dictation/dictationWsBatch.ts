// The batch lanes the server computes on the streaming socket's audio: armed or refused at the
// start, first result per lane wins, and the lanes still waiting at the socket's end resolve with
// no result so that their callers go to HTTP.
import { isPerfToggleOn } from "$lib/tuning";
import { setWsBatchPort, providerTimingOf, type ProviderTiming } from "./voxtral";
import { glossaryTerms, isBiasingEnabled } from "$features/dictation-door";

export interface WsBatchResult {
  text: string;
  costEur?: number;
  latencyMs?: number;
  provider?: ProviderTiming | null;
  error?: string;
}

interface WsBatchSession {
  armed: Set<string>;
  refused: Map<string, string>;
  results: Map<string, WsBatchResult | null>;
  waiters: Map<string, Array<(r: WsBatchResult | null) => void>>;
  bias: string[] | null;
}

let session: WsBatchSession | null = null;

export function openWsBatch(lanes: readonly string[]): { query: string; session: WsBatchSession | null } {
  session = null;
  if (!isPerfToggleOn("perf_dictation_ws_batch") || lanes.length === 0) return { query: "", session: null };
  const terms = isBiasingEnabled() ? glossaryTerms() : [];
  const bias = terms.length ? terms : null;
  session = { armed: new Set(), refused: new Map(), results: new Map(), waiters: new Map(), bias };
  let query = "&ws_batch=" + lanes.join(",");
  if (bias) query += "&batch_bias=" + encodeURIComponent(JSON.stringify(bias));
  return { query, session };
}

function settle(lane: string, result: WsBatchResult | null): void {
  const s = session;
  if (!s || s.results.has(lane)) return;
  s.results.set(lane, result);
  const waiting = s.waiters.get(lane) ?? [];
  s.waiters.delete(lane);
  for (const w of waiting) w(result);
}

export function handleWsBatchMessage(msg: Record<string, unknown>, sessionEndEpochMs: number | null): boolean {
  const type = msg.type;
  if (type !== "batch.armed" && type !== "batch.result" && type !== "batch.error") return false;
  const s = session;
  if (!s) return true;
  if (type === "batch.armed") {
    for (const v of Array.isArray(msg.voies) ? msg.voies : []) if (typeof v === "string") s.armed.add(v);
    const refused = msg.refusees;
    if (refused && typeof refused === "object")
      for (const [lane, reason] of Object.entries(refused as Record<string, unknown>)) s.refused.set(lane, typeof reason === "string" ? reason : "refused");
    return true;
  }
  const lane = typeof msg.voie === "string" ? msg.voie : "";
  if (!s.armed.has(lane)) return true;
  if (type === "batch.result") {
    const now = Date.now();
    settle(lane, {
      text: typeof msg.text === "string" ? msg.text.trim() : "",
      costEur: typeof msg.cost_eur === "number" ? msg.cost_eur : undefined,
      latencyMs: typeof msg.latency_ms === "number" ? msg.latency_ms : undefined,
      provider: sessionEndEpochMs === null ? null : providerTimingOf(msg.srv_marks, sessionEndEpochMs, now),
    });
  } else settle(lane, { text: "", error: typeof msg.code === "string" ? msg.code : "unknown" });
  return true;
}

const sameBias = (a: string[] | null, b: string[] | null) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

export function awaitWsBatchResult(lane: string, bias: string[] | null): Promise<WsBatchResult | null> {
  const s = session;
  if (!s) return Promise.resolve(null);
  const refusal = s.refused.get(lane);
  if (refusal !== undefined) return Promise.resolve({ text: "", error: refusal });
  if (!s.armed.has(lane)) return Promise.resolve(null);
  if (lane === "batch" && !sameBias(s.bias, bias && bias.length ? bias : null)) return Promise.resolve(null);
  if (s.results.has(lane)) return Promise.resolve(s.results.get(lane) ?? null);
  return new Promise((resolve) => {
    const list = s.waiters.get(lane) ?? [];
    list.push(resolve);
    s.waiters.set(lane, list);
  });
}

export const pendingWsBatchLanes = (): string[] => (session ? [...session.armed].filter((l) => !session!.results.has(l)) : []);

export function resolveWsBatchPending(): void {
  for (const lane of pendingWsBatchLanes()) settle(lane, null);
}

/** The streaming socket asks for the batch lane when it is selected. */
export function installWsBatch(selected: () => boolean): void {
  setWsBatchPort({
    queryParts() {
      const { query } = openWsBatch(selected() ? ["batch"] : []);
      if (!query) return null;
      const params = new URLSearchParams(query.slice(1));
      const bias = params.get("batch_bias");
      return { wsBatch: params.get("ws_batch") ?? "", ...(bias ? { batchBias: bias } : {}) };
    },
    onMessage: (msg, sentAt) => void handleWsBatchMessage(msg, sentAt),
    pending: () => pendingWsBatchLanes().length > 0,
    end: resolveWsBatchPending,
  });
}

export function resetWsBatchForTests(): void {
  session = null;
}
