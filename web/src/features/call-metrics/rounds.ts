// The rows under a reply: one per model call of the turn and their total, the token and cost
// breakdown by category, the turn's latency summary, and the speech-to-text sources.
import { aggregateThroughput, tokensPerSecond, tokensPerSecondOverall, type Latency, type Throughput } from "./latency";
import { cacheReadOf, contextOf, roundCents, sumUsage, totalTokens, type NormalizedUsage, type Prices } from "./usage";

export interface Round {
  usage: NormalizedUsage;
  prices?: Prices;
  costUsd?: number;
  durationMs?: number;
  prevContext?: number;
  contextLimit?: number;
  latency?: Latency;
  model?: string;
  clientTtfcMs?: number;
}

export interface MetricRow {
  label: string;
  tok?: NormalizedUsage;
  cts: number;
  ms?: number;
  pct?: number;
  ctx?: number;
  contextLimit?: number;
  ctxDelta?: number;
  ttfcMs?: number;
  tokPerSec?: number;
  tokPerSecOverall?: number;
}

export interface RoundRowsOptions {
  mode?: "full" | "totalOnly" | "roundsOnly";
  labelOverride?: string;
  turnTotalMs?: number;
}

const percentOf = (part: number, whole: number | undefined) =>
  whole && whole > 0 ? Math.min(100, Math.max(0, Math.round((part / whole) * 100))) : undefined;
const measuredTtfc = (latency?: Latency) => (latency?.ttfcStatus === "measured" ? latency.ttfcMs : undefined);
const withTokens = (rounds: Round[]) => rounds.filter((r) => totalTokens(r.usage) > 0);
const sampleOf = (r: Round) => ({ model: r.model, latency: r.latency, outputTokens: r.usage.tok_out });

export function roundRows(rounds: Round[], options: RoundRowsOptions = {}): MetricRow[] {
  const mode = options.mode ?? "full";
  const kept = withTokens(rounds);
  if (kept.length === 0) return [];
  const rows: MetricRow[] = [];
  if (mode !== "totalOnly") {
    kept.forEach((r, i) => {
      const ctx = contextOf(r.usage);
      rows.push({
        label: i === 0 && options.labelOverride ? options.labelOverride : `R${i + 1}`,
        tok: r.usage,
        cts: roundCents(r),
        ms: r.durationMs,
        pct: percentOf(cacheReadOf(r.usage), r.prevContext),
        ctx,
        contextLimit: r.contextLimit,
        ctxDelta: r.prevContext !== undefined ? ctx - r.prevContext : undefined,
        ttfcMs: measuredTtfc(r.latency),
        tokPerSec: tokensPerSecond(r.usage.tok_out, r.latency?.streamingMs),
        tokPerSecOverall: tokensPerSecondOverall(r.usage.tok_out, r.latency?.totalMs),
      });
    });
  }
  if (mode !== "roundsOnly") rows.push(totalRow(kept, options.turnTotalMs));
  return rows;
}

function totalRow(rounds: Round[], turnTotalMs?: number): MetricRow {
  const durations = rounds.filter((r) => r.durationMs !== undefined);
  const withPrev = rounds.filter((r) => r.prevContext !== undefined);
  const deltas = withPrev.map((r) => contextOf(r.usage) - r.prevContext!);
  const ttfcs = rounds.map((r) => measuredTtfc(r.latency));
  const throughput = aggregateThroughput(rounds.map(sampleOf));
  return {
    label: "Σ",
    tok: sumUsage(rounds.map((r) => r.usage)),
    cts: rounds.reduce((t, r) => t + roundCents(r), 0),
    ms: durations.length ? durations.reduce((t, r) => t + r.durationMs!, 0) : turnTotalMs,
    pct: percentOf(
      withPrev.reduce((t, r) => t + cacheReadOf(r.usage), 0),
      withPrev.reduce((t, r) => t + r.prevContext!, 0),
    ),
    contextLimit: rounds.at(-1)!.contextLimit,
    ctxDelta: deltas.length ? deltas.reduce((a, b) => a + b, 0) : undefined,
    ttfcMs: ttfcs.every((t) => t !== undefined) ? ttfcs.reduce((a, b) => a! + b!, 0) : undefined,
    tokPerSec: throughput.reason ? undefined : throughput.tokensPerSecond,
    tokPerSecOverall: throughput.reason ? undefined : throughput.tokensPerSecondOverall,
  };
}

export interface BreakdownRow {
  label: "in" | "cr" | "cw" | "think" | "out" | "Σ";
  tokens: number;
  cents?: number;
}

export function tokenBreakdownRows(rounds: Round[]): BreakdownRow[] {
  const kept = withTokens(rounds);
  if (kept.length === 0) return [];
  const usage = sumUsage(kept.map((r) => r.usage));
  const priced = kept.filter((r) => r.prices);
  const costedAlone = kept.some((r) => !r.prices && (r.costUsd ?? 0) > 0);
  const showCategories = priced.length > 0 && !costedAlone;
  const centsOf = (tokens: (u: NormalizedUsage) => number, price: (p: Prices) => number) =>
    showCategories ? priced.reduce((t, r) => t + (tokens(r.usage) * price(r.prices!)) / 10_000, 0) : undefined;
  const rows: BreakdownRow[] = [
    { label: "in", tokens: usage.tok_in, cents: centsOf((u) => u.tok_in, (p) => p.input) },
    { label: "cr", tokens: usage.tok_cr, cents: centsOf((u) => u.tok_cr, (p) => p.cached_input) },
    { label: "cw", tokens: usage.tok_cw, cents: centsOf((u) => u.tok_cw, (p) => p.input) },
  ];
  if (usage.reasoning_tokens) rows.push({ label: "think", tokens: usage.reasoning_tokens, cents: centsOf((u) => u.reasoning_tokens ?? 0, (p) => p.output) });
  rows.push({ label: "out", tokens: usage.tok_out, cents: centsOf((u) => u.tok_out, (p) => p.output) });
  const costKnown = priced.length > 0 || kept.some((r) => (r.costUsd ?? 0) > 0);
  rows.push({ label: "Σ", tokens: totalTokens(usage), cents: costKnown ? kept.reduce((t, r) => t + roundCents(r), 0) : undefined });
  return rows;
}

export interface TurnLatencySummary {
  side: Latency["side"];
  totalMs: number;
  ttfcMs?: number;
  streamingMs?: number;
  throughput: Throughput;
  outputTokens: number;
  inflight?: number;
  transports: string[];
  models: string[];
  clientGapMs?: number;
}

export function turnLatencySummary(rounds: Round[]): TurnLatencySummary | undefined {
  const timed = withTokens(rounds).filter((r) => r.latency);
  if (timed.length === 0) return undefined;
  const totalMs = timed.reduce((t, r) => t + r.latency!.totalMs, 0);
  const ttfcs = timed.map((r) => measuredTtfc(r.latency));
  const ttfcMs = ttfcs.every((t) => t !== undefined) ? ttfcs.reduce((a, b) => a! + b!, 0) : undefined;
  const gapRound = timed.find((r) => r.clientTtfcMs !== undefined && r.latency!.side === "backend" && measuredTtfc(r.latency) !== undefined);
  const distinct = (values: Array<string | undefined>) => [...new Set(values.filter((v): v is string => !!v))];
  return {
    side: timed[0]!.latency!.side,
    totalMs,
    ttfcMs,
    streamingMs: ttfcMs !== undefined ? totalMs - ttfcMs : undefined,
    throughput: aggregateThroughput(timed.map(sampleOf)),
    outputTokens: timed.reduce((t, r) => t + r.usage.tok_out, 0),
    inflight: timed[0]!.latency!.inflight,
    transports: distinct(timed.map((r) => r.latency!.transport)),
    models: distinct(timed.map((r) => r.model)),
    clientGapMs: gapRound ? gapRound.clientTtfcMs! - gapRound.latency!.ttfcMs! : undefined,
  };
}

export interface SpeechSource {
  costEur?: number;
  totalMs?: number;
  [field: string]: unknown;
}

export function speechRows(
  sources: SpeechSource[],
  throughput: (source: SpeechSource) => { tokPerSec?: number; tokPerSecOverall?: number } | undefined = () => undefined,
): MetricRow[] {
  return sources.map((source, i) => ({
    label: sources.length > 1 ? `STT${i + 1}` : "STT",
    cts: (source.costEur ?? 0) * 100,
    ms: source.totalMs,
    ...throughput(source),
  }));
}

/** Speech-to-text prices in euros per minute of audio. */
export const STT_EUR_PER_MINUTE = { realtime: 0.0051, batch: 0.0028, gladia: 0.01 } as const;
export const AUDIO_SAMPLE_RATE = 16_000;

export function audioSeconds(samples: number): number {
  return samples > 0 ? samples / AUDIO_SAMPLE_RATE : 0;
}

export function speechCostEur(seconds: number, ratePerMinute: number): number {
  return seconds > 0 ? (seconds / 60) * ratePerMinute : 0;
}
