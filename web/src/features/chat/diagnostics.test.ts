import { describe, expect, it } from "vitest";
import { detailedSplit, interchunkSummary, simpleSplit, roundLatencyTracker, segmentsText } from "./diagnostics";

describe("inter-chunk summary", () => {
  it("has null gap statistics for a single chunk", () => {
    const s = interchunkSummary([], 1, null);
    expect(s).toMatchObject({ n_chunks: 1, n_gaps: 0, gap_p50_ms: null, worst_gap_segment: null, attribution_mode: null, sum_parse_ms: null });
  });

  it("computes percentiles, the worst gap and its side", () => {
    const s = interchunkSummary([100, 200, 300, 4000], 5, [1, 1, 1, 10, 1]);
    expect(s).toMatchObject({
      gap_p50_ms: 250,
      gap_max_at_chunk: 5,
      gaps_over_1s: 1,
      gaps_over_5s: 0,
      sum_gaps_over_1s_ms: 4000,
      worst_gap_ms: 4000,
      worst_gap_segment: "upstream",
      attribution_mode: "frontend_only_2way",
    });
    expect(interchunkSummary([100, 200, 300, 4000], 5, [1, 1, 1, 2000, 1]).worst_gap_segment).toBe("frontend");
  });
});

describe("latency split", () => {
  const srv: Array<[string, number]> = [
    ["response_start", 10],
    ["iter_1_provider_call", 20],
    ["iter_1_provider_headers", 120],
    ["iter_1_stream_done", 520],
    ["usage_emit", 530],
  ];

  it("computes the simple split", () => {
    expect(simpleSplit(5, 65, 700, srv)).toEqual({ appMs: 120, netMs: 50, serverMs: 30, providerMs: 500, providerTtfbMs: 100 });
    expect(simpleSplit(5, 65, 700, srv.slice(0, 2))).toBeNull();
  });

  it("without web-view marks uses unmeasured gaps instead of setup, up and down", () => {
    const split = detailedSplit({ body_serialized: 0, fetch_issued: 5, headers_received: 65, stream_done: 700 }, srv)!;
    const keys = split.segments.map((s) => s.key);
    expect(keys).toContain("gap");
    expect(keys).toContain("gap_down");
    expect(keys).not.toContain("setup");
    expect(keys).not.toContain("up");
    expect(split.providerMs).toBe(500);
    expect(split.stamps.at(-1)!.key).toBe("call_end");
    expect(segmentsText(split.segments)).toContain("LLM 500 ms");
  });

  it("needs iter_1_stream_done", () => {
    expect(detailedSplit({ fetch_issued: 5, stream_done: 700 }, srv.filter(([k]) => k !== "iter_1_stream_done"))).toBeNull();
  });

  it("computes once per attempt, after the stream is done", async () => {
    const splits: unknown[] = [];
    const t = roundLatencyTracker((s) => splits.push(s));
    t.mark("body_serialized", 0);
    t.srv(srv);
    t.mark("fetch_issued", 5);
    t.mark("headers_received", 65);
    t.mark("stream_done", 700);
    t.mark("net_start", 6);
    await Promise.resolve();
    await Promise.resolve();
    expect(splits).toHaveLength(1);
  });
});
