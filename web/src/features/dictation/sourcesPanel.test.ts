import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { addVocabularyFromPanel, cacheBoundary } from "./sourcesPanel";

describe("a word added from the sources panel", () => {
  const hundred = Array.from({ length: 99 }, (_, i) => `t${i}`);
  it.each([
    [["Velmora"], "  ", { ok: false, message: "Saisissez un mot ou une expression." }],
    [["Velmora"], "velmora", { ok: false, message: "Déjà dans le vocabulaire." }],
    [hundred, "a, b", { ok: false, message: "Vocabulaire plein (100 termes). Retirez un terme dans les réglages." }],
    [["Velmora"], "K.Elvra; velmora", { ok: true, added: ["K.Elvra"], message: "Ajouté : K.Elvra" }],
  ])("%#", async (current, typed, want) => {
    const saved: string[][] = [];
    const result = await addVocabularyFromPanel(typed, { read: () => current, save: async (t) => void saved.push(t) });
    expect(result).toEqual(want);
    expect(saved).toEqual(result.ok ? [[...current, ...result.added]] : []);
  });

  it("says when the save failed", async () => {
    const reports: string[] = [];
    const result = await addVocabularyFromPanel("Kelvra", { read: () => [], save: () => Promise.reject(new Error("disque plein")), report: (m) => void reports.push(m) });
    expect([result.message, reports]).toEqual(["Enregistrement impossible. Réessayez.", ["disque plein"]]);
  });
});

describe("the cache boundary", () => {
  let api: MakerApiStandIn;
  beforeAll(async () => {
    api = await startMakerApi({ port: 0 });
  });
  afterAll(() => api.close());
  const req = { model: "m", system: "sys", user: "Consignes… dictée", cachedTokens: 12, instructions: "Consignes…" };

  it("needs no request without cached tokens, nor without a key", async () => {
    expect(await cacheBoundary("x0", { ...req, cachedTokens: 0 }, "k", { base: api.url })).toEqual({ systemCachedChars: 0, userCachedChars: 0, precision: "exact" });
    expect((await cacheBoundary("x0", req, null, { base: api.url })).reason).toBe("clé API absente");
  });

  it("asks once per exchange and forgets a failure", async () => {
    api.queue("/ai/cache-boundary", { status: 503, body: "" });
    await expect(cacheBoundary("x1", req, "k", { base: api.url })).rejects.toThrow("HTTP 503");
    api.queue("/ai/cache-boundary", { status: 200, body: JSON.stringify({ system_cached_chars: 3, user_cached_chars: 10, precision: "approx" }) });
    const first = await cacheBoundary("x1", req, "k", { base: api.url });
    const again = await cacheBoundary("x1", req, "k", { base: api.url });
    expect(first).toEqual({ systemCachedChars: 3, userCachedChars: 10, precision: "unknown" });
    expect(again).toBe(first);
    const posted = api.posted("/ai/cache-boundary");
    expect(posted).toHaveLength(2);
    expect(posted[1]!.json).toEqual({ model: "m", system: "sys", user: "Consignes… dictée", cached_tokens: 12, user_prefix_chars: 10 });
    expect(posted[1]!.headers.authorization).toBe("Bearer k");
  });
});
