import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  applyOutputBudget,
  contextPressure,
  fillTemplate,
  normaliseStages,
  shouldShowPressure,
  stageRank,
  storeHeavyResult,
  toolResultBudget,
  usableWindow,
  DEFAULT_BLOCK_TEXT,
} from "./index";

describe("pressure stages", () => {
  it.each([
    [149_999, 0],
    [150_000, 1],
    [175_999, 1],
    [176_000, 2],
    [188_000, 3],
  ])("%i tokens of 200000 is rank %i", (tokens, rank) => expect(stageRank(tokens, 200_000)).toBe(rank));

  it("picks the usable window of a Codex model with its handover override", () => {
    const model = { codex_context_window: 272_000, context_window: 400_000 };
    expect(usableWindow(model, "m", { viaCodex: true, overrides: { m: 300_000 } })).toBe(300_000);
    expect(usableWindow(model, "m", { viaCodex: true, overrides: { m: 500_000 } })).toBe(400_000);
    expect(usableWindow(null, "m", { overrides: {} })).toBe(200_000);
  });

  it("writes the stage text with the send ceiling and shows it only when it grows", () => {
    const p = contextPressure({ ctx_total: 176_000 }, { context_window: 200_000 }, "m", { overrides: {} });
    expect(p.rank).toBe(2);
    expect(p.text).toMatch(/^176k tokens \/ 200k \(88%\)\. Démarre la passation .* d'ici 188k tokens, l'application la forcera\. Blocage des envois à 180k\.$/);
    expect(shouldShowPressure(null, p)).toBe(true);
    expect(shouldShowPressure(p, p)).toBe(false);
    expect(shouldShowPressure({ ...p, rank: 1 }, p)).toBe(true);
  });

  it("fills templates and drops optional sections whose values are missing", () => {
    expect(fillTemplate(DEFAULT_BLOCK_TEXT, {})).toMatch(/^Cette conversation a atteint sa limite de contexte\. Le travail/);
    expect(fillTemplate(DEFAULT_BLOCK_TEXT, { tokens: 183_456, limit: 200_000 })).toContain("contexte (183k sur 200k).");
    expect(fillTemplate("{request_pct}% {unknown} {pct}", { requestPct: 88.0, pct: 91.7 })).toBe("88% {unknown} 91");
  });

  it("normalises user stages so notice ≤ request ≤ force", () => {
    const s = normaliseStages({ noticeRatio: 0.95, requestRatio: 0.97, forceRatio: 0.9, blockMarginTokens: -5 });
    expect([s.noticeRatio, s.requestRatio, s.forceRatio, s.blockMarginTokens]).toEqual([0.9, 0.9, 0.9, 0]);
  });
});

describe("tool-result budget", () => {
  it.each([
    [{ max_output_tokens: "20000" }, 20000],
    [{ max_output_tokens: 100 }, 500],
    [{ max_output_tokens: 90000 }, 25000],
    [{ max_output_tokens: "abc" }, 6000],
    [{}, 6000],
  ])("%j → %i", (input, tokens) => expect(toolResultBudget(input).tokens).toBe(tokens));

  it("passes 21000 characters and cuts 21001 under the default budget", () => {
    const call = { name: "run_bash", input: {} };
    expect(applyOutputBudget({ output: "a".repeat(21000) }, call).largeOutputBlocked).toBeUndefined();
    const cut = applyOutputBudget({ output: "a".repeat(21001), isError: true }, call);
    expect(cut).toMatchObject({ largeOutputBlocked: true, originalChars: 21001, originalApproxTokens: 6000, isError: true });
    expect(cut.output.split("\n")[0]).toBe(
      "[run_bash · sortie coupée] 21 001 caractères (~6 000 tokens) dépassent le budget max_output_tokens = 6 000. Le tool a ÉCHOUÉ ; l’extrait ci-dessous est son erreur.",
    );
    expect(cut.output).toContain("Sortie complète NON conservée");
  });
});

describe("heavy results", () => {
  let shell: FakeShell;
  beforeEach(() => void vi.spyOn(console, "warn").mockImplementation(() => {}));
  afterEach(() => {
    shell.uninstall();
    vi.restoreAllMocks();
  });

  it("stores a 40000-character result apart even when its budget lets it through", async () => {
    shell = installFakeShell({ session_state_record_heavy_tool: () => ({ result_path: "/s/heavy/1.txt" }) });
    const call = { name: "read_file", input: { max_output_tokens: 20000 } };
    const result = applyOutputBudget({ output: "x".repeat(40_000) }, call);
    expect(result.largeOutputBlocked).toBeUndefined();
    const stored = await storeHeavyResult("c1", call, result);
    expect(shell.callsOf("session_state_record_heavy_tool")[0]!.args).toMatchObject({
      convId: "c1", tool: "read_file", chars: 40_000, approxTokens: 11_429, bypassed: true,
    });
    expect(stored.output).toContain("Sortie complète : /s/heavy/1.txt");
    expect(stored.output).toContain('search_files({ pattern: "terme ciblé", path: "/s/heavy/1.txt" })');
    expect(stored.output).toContain("Reprise : relis seulement la zone utile avec offset/limit.");
  });

  it("leaves the cut message saying nothing was kept when the write fails", async () => {
    shell = installFakeShell({ session_state_record_heavy_tool: () => { throw "disk full"; } });
    const call = { name: "x", input: {} };
    const cut = applyOutputBudget({ output: "y".repeat(30_000) }, call);
    const after = await storeHeavyResult("c", call, cut);
    expect(after.output).toContain("Sortie complète NON conservée");
    expect(after.fullOutputForStorage).toHaveLength(30_000);
  });
});
