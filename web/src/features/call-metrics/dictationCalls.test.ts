import { describe, expect, it } from "vitest";
import { dictationCallRows, dictationCallsSummary, dictationCallTooltip, type DictationCall } from "./dictationCalls";

const t0 = new Date(2026, 0, 5, 9, 30, 12, 45).getTime();

describe("dictation model calls", () => {
  it("gives calls without a role their role from their kind and order, with ranked markers", () => {
    const rows = dictationCallRows([
      { kind: "interim", model: "mistral-small-latest", startedAt: t0 },
      { kind: "interim", model: "mistral-small-latest", promptVariant: "short", startedAt: t0 + 900 },
      { kind: "interim", model: "mistral-small-latest", promptVariant: "base", startedAt: t0 + 1800 },
      { kind: "final", model: "claude-3-5-sonnet", startedAt: t0 + 2500, usage: { inputTokens: 2000, cachedTokens: 500 } },
      { kind: "final", startedAt: t0 + 3000 },
      { role: "cached-final", model: "gpt-4o-mini" },
      { role: "fanout-candidate" },
    ]);
    expect(rows.map((r) => [r.n, r.role, r.label])).toEqual([
      [1, "warm", "mis_S ◇"],
      [2, "interim", "mis_S·short ¶1"],
      [3, "interim", "mis_S ¶2"],
      [4, "final", "cla_3.5_S ✓"],
      [5, "recompute", "#1 ↻1"],
      [6, "cached-final", "gpt_4o_M ◎"],
      [7, "fanout-candidate", "#1"],
    ]);
    expect(rows.map((r) => r.offsetMs)).toEqual([0, 900, 1800, 2500, 3000, undefined, undefined]);
    expect(rows[3]!.cachedRatio).toBe(0.25);
  });

  it("summarises costs and tokens over the calls that have them", () => {
    const calls: DictationCall[] = [
      { model: "m", costEur: 0.001, backendDurationMs: 1000, ttfcMs: 200, usage: { inputTokens: 100, cachedTokens: 50, outputTokens: 40 } },
      { model: "m", costEur: Number.NaN, backendDurationMs: 1000, ttfcMs: 400, usage: { inputTokens: 300, cachedTokens: 50, outputTokens: 60 } },
    ];
    const summary = dictationCallsSummary(calls);
    expect(summary).toMatchObject({ count: 2, costEur: 0.001, inputTokens: 400, cachedTokens: 100, cachedRatio: 0.25, backendDurationMs: 2000, ttfcMs: 600 });
    expect(summary.throughput).toMatchObject({ model: "m", outputTokens: 100, streamingMs: 1400 });
    const partial = dictationCallsSummary([{ model: "m", backendDurationMs: 10 }, { model: "m" }]);
    expect(partial).toMatchObject({ count: 2, costEur: undefined, inputTokens: undefined, backendDurationMs: undefined, ttfcMs: undefined });
    expect(partial.throughput).toEqual({ reason: "unmeasured" });
  });

  it("explains a measured call in French", () => {
    const [first, row] = dictationCallRows([
      { kind: "interim", model: "m", startedAt: t0 },
      {
        kind: "final",
        model: "mistral-small-latest",
        promptVariant: "v2",
        startedAt: t0 + 1320,
        durationMs: 1500,
        backendDurationMs: 1200,
        ttfcMs: 200,
        inflight: 0,
        nChunks: 12,
        usage: { inputTokens: 2900, cachedTokens: 348, outputTokens: 216 },
        costEur: 0.0047,
      },
    ]);
    expect(first).toBeDefined();
    expect(dictationCallTooltip(row!).split(" · ")).toEqual([
      "mis_S·v2 ✓",
      "mistral-small-latest",
      "prompt v2",
      "appel final — c’est son texte qui s’applique",
      "départ 09:30:13.365 (1.32s après le 1ᵉʳ appel)",
      "rapidité — chrono backend : ttfc \u2007.20s",
      "streaming 1.00s",
      "total 1.20s",
      "débit 216 tok/s hors ttfc",
      "180 tok/s global (attente comprise)",
      "round-trip 1.50s (chrono client)",
      "écart client/backend \u2007.30s",
      "parti SEUL (0 autre appel LLM en vol)",
      "12 paquet(s) SSE",
      "entrée 2900 tokens dont 348 en cache (12 %)",
      "sortie 216 tokens",
      "coût 0.47 ct",
    ]);
  });

  it("explains a failed call without figures", () => {
    const [row] = dictationCallRows([{ kind: "final", model: "m", status: "error", inflight: 2 }]);
    const text = dictationCallTooltip(row!);
    expect(text).toContain("erreur : aucun message rendu par le fournisseur");
    expect(text).toContain("rapidité — chrono backend : usage non remonté pour cet appel");
    expect(text).toContain("2 autre(s) appel(s) LLM en vol au départ");
    expect(text).toContain("paquets SSE : —");
    expect(text).toContain("tokens : usage non remonté par le backend pour cet appel");
    expect(text.endsWith("appel en ÉCHEC")).toBe(true);
    const [old] = dictationCallRows([{ model: "m" }]);
    expect(dictationCallTooltip(old!)).toContain("appels en vol au départ : non mesuré (trace antérieure)");
  });
});
