import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { codexUsage, costCents, paceColour, paceRatio, parseCodexUsage, refreshCodexUsage, resetCodexUsageForTests, setCodexUsageSources, windowLabel, cleanErrorText } from "./codexUsage";

beforeEach(() => resetCodexUsageForTests());
afterEach(() => vi.restoreAllMocks());

describe("Codex usage windows", () => {
  it("computes the elapsed share of a window and its cost", () => {
    const u = parseCodexUsage({ rate_limit: { primary_window: { used_percent: 50, limit_window_seconds: 18000, reset_after_seconds: 4500 } }, kelvra_cost: { "18000": { cost_usd: 0.42 } } });
    expect(u.windows.primary).toMatchObject({ elapsed_percent: 75, reset_at: 0, cost_usd: 0.42 });
    expect(u.allowed).toBe(true);
    expect(() => parseCodexUsage({})).toThrow("rate_limit absent");
    expect(() => parseCodexUsage({ rate_limit: { primary_window: { used_percent: 1, limit_window_seconds: 0 } } })).toThrow("limit_window_seconds absent");
  });

  it.each([
    [{ rate_limit: { allowed: false, limit_reached: true } }, false, true],
    [{ rate_limit: { limit_reached: false }, limit_reached: true }, true, false],
    [{ rate_limit: {}, allowed: false, limit_reached: true }, false, true],
    [{ rate_limit: {} }, true, false],
  ])("reads allowed and limit_reached where the server sends them: %j", (body, allowed, reached) => {
    expect(parseCodexUsage(body)).toMatchObject({ allowed, limit_reached: reached });
  });

  it("formats the gauges", () => {
    expect(paceRatio(50, 75)).toBe(0.5);
    expect(paceColour(0.5)).toBe("#3B755F");
    expect(paceRatio(100, 10)).toBe(999);
    expect([windowLabel(0), windowLabel(1800), windowLabel(18000), windowLabel(604800)]).toEqual(["?", "30min", "5h", "7j"]);
    expect([costCents(0), costCents(0.00001), costCents(0.0123), costCents(0.5)]).toEqual(["- cts", ".0 cts", "1.23 cts", "50 cts"]);
    expect(cleanErrorText("⚠️  quota   dépassé ")).toBe("quota dépassé");
  });

  it("makes one request for two refreshes started together, then serves the cache", async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify({ rate_limit: { primary_window: { used_percent: 10, limit_window_seconds: 3600 } } })));
    setCodexUsageSources({ fetch, apiKey: async () => "k" });
    const [a, b] = await Promise.all([refreshCodexUsage(), refreshCodexUsage()]);
    expect(a).toBe(b);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].headers).toEqual({ Authorization: "Bearer k", Accept: "application/json" });
    await refreshCodexUsage();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("keeps a cleaned error without a key", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    setCodexUsageSources({ apiKey: async () => null });
    expect(await refreshCodexUsage(true)).toBeNull();
    expect(codexUsage.error).toBe("clé K.Elvra absente (saisir via la statusline)");
  });
});
