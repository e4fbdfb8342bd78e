import { describe, expect, it } from "vitest";
import { aggregateThroughput, latencyFromTiming, stampClientTiming, tokensPerSecond, tokensPerSecondOverall, type Latency } from "./latency";
import { audioSeconds, roundRows, speechCostEur, speechRows, tokenBreakdownRows, turnLatencySummary, type Round } from "./rounds";

const measured = (totalMs: number, ttfcMs: number, extra: Partial<Latency> = {}): Latency => ({
  side: "backend",
  totalMs,
  ttfcStatus: "measured",
  ttfcMs,
  streamingMs: totalMs - ttfcMs,
  ...extra,
});
const usage = (tok_in: number, tok_cr: number, tok_out: number) => ({ tok_in, tok_cr, tok_cw: 0, tok_out });
const prices = { input: 2, cached_input: 0.5, output: 8 };

describe("latency records", () => {
  it("prefers the client's timing and keeps its split and preparation time", () => {
    expect(latencyFromTiming({ client_total_ms: 1500, client_ttfc_ms: 400, client_split: { a: 1 }, client_app_prepare_ms: 12, duration_ms: 900 }, { inflight: 1, transport: "sse" })).toEqual({
      side: "client",
      totalMs: 1500,
      ttfcStatus: "measured",
      ttfcMs: 400,
      streamingMs: 1100,
      inflight: 1,
      transport: "sse",
      split: { a: 1 },
      appPrepareMs: 12,
    });
    expect(latencyFromTiming({ client_total_ms: 100, client_app_prepare_ms: -1 })).toEqual({ side: "client", totalMs: 100, ttfcStatus: "unmeasured" });
  });

  it("falls back to the backend's timing, and to nothing without a total", () => {
    expect(latencyFromTiming({ duration_ms: 900, ttfc_ms: 1000 })).toMatchObject({ side: "backend", streamingMs: 0 });
    expect(latencyFromTiming({ ttfc_ms: 10 })).toBeUndefined();
    expect(latencyFromTiming({ duration_ms: Number.POSITIVE_INFINITY })).toBeUndefined();
  });

  it("stamps the client's total and first-chunk times, rounded", () => {
    expect(stampClientTiming({}, 1000.2, 250.6, 2400.7)).toEqual({ client_total_ms: 1400, client_ttfc_ms: 251 });
    expect(stampClientTiming({}, 0, undefined, 10)).toEqual({ client_total_ms: 10 });
  });

  it.each([
    [9, 1000, undefined],
    [100, 140, undefined],
    [100, 0, undefined],
    [100, 500, 200],
  ])("tokensPerSecond(%d tokens, %d ms)", (tokens, ms, rate) => expect(tokensPerSecond(tokens, ms)).toBe(rate));

  it("overall rate needs ten tokens and a positive total", () => {
    expect(tokensPerSecondOverall(50, 100)).toBe(500);
    expect(tokensPerSecondOverall(9, 100)).toBeUndefined();
    expect(tokensPerSecondOverall(50, 0)).toBeUndefined();
  });

  it("aggregates only comparable calls", () => {
    expect(aggregateThroughput([])).toEqual({ reason: "empty" });
    expect(aggregateThroughput([{ model: "a", latency: measured(1000, 200), outputTokens: 50 }, { model: "b", latency: measured(1000, 200), outputTokens: 50 }])).toEqual({ reason: "mixed_models" });
    expect(aggregateThroughput([{ model: "a", latency: { side: "backend", totalMs: 10, ttfcStatus: "unmeasured" }, outputTokens: 50 }])).toEqual({ reason: "unmeasured" });
    expect(aggregateThroughput([{ model: "a", latency: measured(1000, 200), outputTokens: 40 }, { model: "a", latency: measured(1000, 800), outputTokens: 60 }])).toEqual({
      model: "a",
      streamingMs: 1000,
      totalMs: 2000,
      outputTokens: 100,
      tokensPerSecond: 100,
      tokensPerSecondOverall: 50,
    });
  });
});

describe("rows of a turn's rounds", () => {
  const rounds: Round[] = [
    { usage: usage(1000, 0, 100), prices, durationMs: 2000, prevContext: 0, contextLimit: 200_000, latency: measured(2000, 500), model: "m" },
    { usage: usage(0, 0, 0), durationMs: 50 },
    { usage: usage(200, 1000, 50), prices, durationMs: 1000, prevContext: 1100, contextLimit: 200_000, latency: measured(1000, 500), model: "m" },
  ];

  it("gives one row per round with tokens, then the total", () => {
    const rows = roundRows(rounds, { labelOverride: "Tour" });
    expect(rows.map((r) => r.label)).toEqual(["Tour", "R2", "Σ"]);
    expect(rows[1]).toMatchObject({ ms: 1000, pct: 91, ctx: 1200, ctxDelta: 100, ttfcMs: 500, tokPerSec: 100, tokPerSecOverall: 50 });
    expect(rows[1]!.cts).toBeCloseTo((200 * 2 + 1000 * 0.5 + 50 * 8) / 10_000);
    expect(rows[0]!.pct).toBeUndefined();
    expect(rows[2]).toMatchObject({ ms: 3000, pct: 91, contextLimit: 200_000, ctxDelta: 1100, ttfcMs: 1000 });
    expect(rows[2]!.tokPerSec).toBeCloseTo(150 / 2);
    expect(rows[2]!.tok).toEqual({ tok_in: 1200, tok_cr: 1000, tok_cw: 0, tok_out: 150 });
  });

  it("honours the total-only and rounds-only modes, and the turn's time without durations", () => {
    expect(roundRows(rounds, { mode: "totalOnly" }).map((r) => r.label)).toEqual(["Σ"]);
    expect(roundRows(rounds, { mode: "roundsOnly" }).map((r) => r.label)).toEqual(["R1", "R2"]);
    const bare = [{ usage: usage(10, 0, 10) }];
    expect(roundRows(bare, { turnTotalMs: 4200 }).at(-1)).toMatchObject({ ms: 4200, ctxDelta: undefined, ttfcMs: undefined });
    expect(roundRows([{ usage: usage(0, 0, 0) }])).toEqual([]);
  });

  it("shows no throughput for rounds of different models, nor for a 9-token round", () => {
    const mixed = [rounds[0]!, { ...rounds[2]!, model: "other" }];
    const total = roundRows(mixed).at(-1)!;
    expect(total.tokPerSec).toBeUndefined();
    expect(total.tokPerSecOverall).toBeUndefined();
    expect(roundRows([{ usage: usage(10, 0, 9), latency: measured(2000, 100), model: "m" }])[0]!.tokPerSec).toBeUndefined();
  });

  it("clamps the cache share to 0..100", () => {
    expect(roundRows([{ usage: usage(0, 5000, 1), prevContext: 1000 }])[0]!.pct).toBe(100);
  });
});

describe("token and cost breakdown", () => {
  it("prices each category with its own price", () => {
    const rows = tokenBreakdownRows([{ usage: { tok_in: 10_000, tok_cr: 20_000, tok_cw: 5_000, tok_out: 1_000, reasoning_tokens: 500 }, prices }]);
    expect(rows.map((r) => [r.label, r.tokens])).toEqual([["in", 10_000], ["cr", 20_000], ["cw", 5_000], ["think", 500], ["out", 1_000], ["Σ", 36_500]]);
    expect(rows.map((r) => r.cents)).toEqual([2, 1, 1, 0.4, 0.8, 5.2].map((c) => expect.closeTo(c)));
  });

  it("a round costed by dollars alone hides the category cents but keeps the total", () => {
    const rows = tokenBreakdownRows([
      { usage: usage(10_000, 0, 1_000), prices },
      { usage: usage(10_000, 0, 1_000), costUsd: 0.1 },
    ]);
    expect(rows.map((r) => r.label)).toEqual(["in", "cr", "cw", "out", "Σ"]);
    expect(rows.slice(0, -1).every((r) => r.cents === undefined)).toBe(true);
    expect(rows.at(-1)!.cents).toBeCloseTo(2.8 + 10);
  });

  it("no cost known gives no cents, no tokens gives no rows", () => {
    expect(tokenBreakdownRows([{ usage: usage(5, 0, 5) }]).every((r) => r.cents === undefined)).toBe(true);
    expect(tokenBreakdownRows([{ usage: usage(0, 0, 0), prices }])).toEqual([]);
  });
});

describe("turn latency summary", () => {
  it("sums the timed rounds and measures the client's gap on the first round that has both", () => {
    const summary = turnLatencySummary([
      { usage: usage(1, 0, 40), latency: measured(1000, 300, { inflight: 2, transport: "sse" }), model: "a" },
      { usage: usage(1, 0, 60), latency: measured(2000, 200, { transport: "ws" }), model: "b", clientTtfcMs: 260 },
      { usage: usage(1, 0, 5) },
    ])!;
    expect(summary).toMatchObject({ side: "backend", totalMs: 3000, ttfcMs: 500, streamingMs: 2500, outputTokens: 100, inflight: 2, clientGapMs: 60 });
    expect(summary.transports).toEqual(["sse", "ws"]);
    expect(summary.models).toEqual(["a", "b"]);
    expect(summary.throughput).toEqual({ reason: "mixed_models" });
    expect(turnLatencySummary([{ usage: usage(1, 0, 1) }])).toBeUndefined();
  });

  it("has no first-chunk sum when a round is unmeasured", () => {
    const summary = turnLatencySummary([
      { usage: usage(1, 0, 40), latency: measured(1000, 300) },
      { usage: usage(1, 0, 40), latency: { side: "client", totalMs: 500, ttfcStatus: "unmeasured" } },
    ])!;
    expect(summary.ttfcMs).toBeUndefined();
    expect(summary.streamingMs).toBeUndefined();
  });
});

describe("speech-to-text", () => {
  it("labels several sources by rank and costs them in euro cents", () => {
    expect(speechRows([{ costEur: 0.0051, totalMs: 800 }])).toEqual([{ label: "STT", cts: 0.51, ms: 800 }]);
    const rows = speechRows([{ costEur: 0.01 }, { totalMs: 5 }], (s) => (s.totalMs ? { tokPerSec: 12 } : undefined));
    expect(rows.map((r) => r.label)).toEqual(["STT1", "STT2"]);
    expect(rows[1]).toEqual({ label: "STT2", cts: 0, ms: 5, tokPerSec: 12 });
  });

  it("audio seconds from 16 kHz samples and their price per minute", () => {
    expect(audioSeconds(48_000)).toBe(3);
    expect(audioSeconds(-1)).toBe(0);
    expect(speechCostEur(120, 0.0051)).toBeCloseTo(0.0102);
    expect(speechCostEur(0, 0.01)).toBe(0);
  });
});
