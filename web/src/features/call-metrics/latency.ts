// How long a model call took and how fast it streamed. Rates under small samples or windows
// are noise, so they are left out instead of shown.
export interface Latency {
  side: "client" | "backend";
  totalMs: number;
  ttfcStatus: "measured" | "unmeasured";
  ttfcMs?: number;
  streamingMs?: number;
  inflight?: number;
  transport?: string;
  split?: unknown;
  appPrepareMs?: number;
}

export interface TimingRecord {
  client_total_ms?: number;
  client_ttfc_ms?: number;
  client_split?: unknown;
  client_app_prepare_ms?: number;
  duration_ms?: number;
  ttfc_ms?: number;
  [field: string]: unknown;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function latencyFromTiming(timing: TimingRecord, options: { inflight?: number; transport?: string } = {}): Latency | undefined {
  const client = typeof timing.client_total_ms === "number";
  const total = client ? timing.client_total_ms : timing.duration_ms;
  if (!finite(total)) return undefined;
  const ttfc = client ? timing.client_ttfc_ms : timing.ttfc_ms;
  const latency: Latency = finite(ttfc)
    ? { side: client ? "client" : "backend", totalMs: total, ttfcStatus: "measured", ttfcMs: ttfc, streamingMs: Math.max(0, total - ttfc) }
    : { side: client ? "client" : "backend", totalMs: total, ttfcStatus: "unmeasured" };
  if (options.inflight !== undefined) latency.inflight = options.inflight;
  if (options.transport !== undefined) latency.transport = options.transport;
  if (client) {
    if (timing.client_split !== undefined) latency.split = timing.client_split;
    if (finite(timing.client_app_prepare_ms) && timing.client_app_prepare_ms >= 0) latency.appPrepareMs = timing.client_app_prepare_ms;
  }
  return latency;
}

export function stampClientTiming<T extends TimingRecord>(record: T, startMs: number, ttfcMs?: number, nowMs = performance.now()): T {
  record.client_total_ms = Math.round(nowMs - startMs);
  if (ttfcMs !== undefined) record.client_ttfc_ms = Math.round(ttfcMs);
  return record;
}

export const MIN_RATE_TOKENS = 10;
export const MIN_STREAMING_MS = 150;

export function tokensPerSecond(outputTokens: number, streamingMs: number | undefined): number | undefined {
  if (!(outputTokens >= MIN_RATE_TOKENS) || !finite(streamingMs) || !(streamingMs > 0) || streamingMs < MIN_STREAMING_MS) return undefined;
  return outputTokens / (streamingMs / 1000);
}

export function tokensPerSecondOverall(outputTokens: number, totalMs: number | undefined): number | undefined {
  if (!(outputTokens >= MIN_RATE_TOKENS) || !finite(totalMs) || !(totalMs > 0)) return undefined;
  return outputTokens / (totalMs / 1000);
}

export interface ThroughputSample {
  model?: string;
  latency?: Latency;
  outputTokens: number;
}

export type Throughput =
  | { reason: "empty" | "mixed_models" | "unmeasured" }
  | {
      reason?: undefined;
      model?: string;
      streamingMs: number;
      totalMs: number;
      outputTokens: number;
      tokensPerSecond?: number;
      tokensPerSecondOverall?: number;
    };

/** One rate over several calls, only when they are comparable: one model, all measured. */
export function aggregateThroughput(samples: ThroughputSample[]): Throughput {
  if (samples.length === 0) return { reason: "empty" };
  const model = samples[0]!.model;
  if (samples.some((s) => s.model !== model)) return { reason: "mixed_models" };
  if (samples.some((s) => s.latency?.ttfcStatus !== "measured")) return { reason: "unmeasured" };
  const streamingMs = samples.reduce((t, s) => t + (s.latency!.streamingMs ?? 0), 0);
  const totalMs = samples.reduce((t, s) => t + s.latency!.totalMs, 0);
  const outputTokens = samples.reduce((t, s) => t + s.outputTokens, 0);
  return {
    model,
    streamingMs,
    totalMs,
    outputTokens,
    tokensPerSecond: tokensPerSecond(outputTokens, streamingMs),
    tokensPerSecondOverall: tokensPerSecondOverall(outputTokens, totalMs),
  };
}
