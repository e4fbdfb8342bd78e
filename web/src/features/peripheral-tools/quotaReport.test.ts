import { describe, expect, it } from "vitest";
import { providerQuotaAnswer } from "../agent-loop/quotaAnswer";
import { buildProviderQuotaReport, costWindowLine, percentText, windowLength, type QuotaReportInputs } from "./quotaReport";

const NOW = 1_780_000_000;
const iso = (s: number) => new Date(s * 1000).toISOString();

function inputs(over: Partial<QuotaReportInputs>, answers: Record<string, unknown> = {}, billing?: { status: number; body: unknown }) {
  const calls: [string, Record<string, unknown>][] = [];
  const fetched: [string, RequestInit][] = [];
  const base: QuotaReportInputs = {
    model: null,
    codexEnabled: false,
    apiBase: "https://api.example/",
    apiKey: "zk_1",
    invoke: async (command, args) => {
      calls.push([command, args]);
      if (!(command in answers)) throw new Error("clé K.Elvra absente (saisir dans les réglages)");
      return answers[command];
    },
    fetch: async (url, init) => {
      fetched.push([url, init]);
      if (!billing) throw new TypeError("Failed to fetch");
      return new Response(JSON.stringify(billing.body), { status: billing.status });
    },
    now: () => NOW,
    ...over,
  };
  return { base, calls, fetched };
}

const window = (used: number, limit: number, pct: number, resets_at?: string) => ({ cost_used_cents: used, cost_limit_cents: limit, usage_percent: pct, ...(resets_at ? { resets_at } : {}) });

describe("provider quota report", () => {
  it("reports Codex first, forced, with its windows", async () => {
    const { base, calls } = inputs(
      { codexEnabled: true, model: { id: "gpt-5-codex", provider: "mistral" } },
      { oauth_openai_get_usage: { allowed: false, limit_reached: false, windows: [{ used_percent: 12.34, limit_window_seconds: 18000, reset_after_seconds: 4500 }, { used_percent: 50, limit_window_seconds: 604800, reset_after_seconds: 90 }], fetched_at: NOW - 3 } },
    );
    const text = await buildProviderQuotaReport(base);
    expect(calls).toEqual([["oauth_openai_get_usage", { force: true, apiBase: "https://api.example/", apiKey: "zk_1" }]]);
    expect(text).toBe(
      [
        "fournisseur: Codex (OpenAI via ChatGPT OAuth)",
        "modèle: gpt-5-codex",
        "transport: Codex",
        "portée: compte, modèle et transport actifs uniquement",
        "compte: session OAuth système du backend K.Elvra pointé",
        "source: backend K.Elvra GET /codex/usage (données OpenAI)",
        `fraîcheur: ${iso(NOW - 3)} (3s)`,
        "statut: limite atteinte",
        "fenêtre 5h: 12.3% consommé · reset dans 4500s",
        "fenêtre 7j: 50% consommé · reset dans 90s",
      ].join("\n"),
    );
    expect(providerQuotaAnswer(text)).toBe(
      [
        "Quotas de Codex (OpenAI via ChatGPT OAuth) (gpt-5-codex) — limite atteinte :",
        "compte: session OAuth système du backend K.Elvra pointé",
        "source: backend K.Elvra GET /codex/usage (données OpenAI)",
        `fraîcheur: ${iso(NOW - 3)} (3s)`,
        "fenêtre 5h: 12.3% consommé · reset dans 4500s",
        "fenêtre 7j: 50% consommé · reset dans 90s",
      ].join("\n"),
    );
  });

  it("reads the maker's cost windows for a Mistral model", async () => {
    const { base, fetched } = inputs({ model: { id: "mistral-large", provider: " Mistral " } }, {}, {
      status: 200,
      body: { plan_display_name: "Pro", windows: { "4h": window(150, 1000, 15, "2026-06-01T12:00:00Z"), weekly: window(0, 0, 0) } },
    });
    const text = await buildProviderQuotaReport(base);
    expect(fetched[0]![0]).toBe("https://api.example/billing/subscription/api-key");
    expect(fetched[0]![1].headers).toMatchObject({ Authorization: "Bearer zk_1" });
    expect(text).toBe(
      [
        "fournisseur: Mistral",
        "modèle: mistral-large",
        "transport: API K.Elvra",
        "portée: compte K.Elvra authentifié courant",
        "compte: compte K.Elvra authentifié courant",
        "plan K.Elvra: Pro",
        "type de quota: fenêtres de coût du compte K.Elvra, distinctes du quota natif Mistral",
        "quota fournisseur natif Mistral: unknown",
        "source: backend K.Elvra GET /billing/subscription/api-key (usages facturés K.Elvra)",
        `fraîcheur: ${iso(NOW)} (0s)`,
        "statut: disponible",
        "fenêtre 4 h K.Elvra: utilisé 150 ¢ · limite 1000 ¢ · reste 850 ¢ · 15% consommé · reset: 2026-06-01T12:00:00Z",
        "fenêtre hebdomadaire K.Elvra: utilisé 0 ¢ · limite 0 ¢ · reste 0 ¢ · 0% consommé · reset: explicitement absent",
      ].join("\n"),
    );
    const answer = providerQuotaAnswer(text);
    expect(answer).toContain("**Plan Pro · Mistral (mistral-large)**");
    expect(answer).toContain("| 4 h | 1,50 $US sur 10,00 $US (15 %) | **8,50 $US** | 1 juin 2026 à 12:00 UTC |");
    expect(answer).toContain("| hebdomadaire | 0,00 $US sur 0,00 $US (0 %) | **0,00 $US** | Non communiqué |");
  });

  it("turns a billing record whose percentage disagrees with its cents into the unavailable report", async () => {
    const { base } = inputs({ model: { id: "mistral-small", provider: "mistral" } }, {}, {
      status: 200,
      body: { plan_display_name: "Pro", windows: { "4h": window(150, 1000, 15.2), weekly: window(0, 0, 0) } },
    });
    const text = await buildProviderQuotaReport(base);
    expect(text).toBe(
      [
        "fournisseur: mistral",
        "modèle: mistral-small",
        "transport: API K.Elvra",
        "portée: compte, modèle et transport actifs uniquement",
        "statut: indisponible",
        "source: backend K.Elvra GET /billing/subscription/api-key",
        "fraîcheur: indisponible",
        "limite connue: fenêtres de coût du compte K.Elvra non lisibles actuellement",
        "quota fournisseur natif Mistral: unknown",
      ].join("\n"),
    );
    expect(providerQuotaAnswer(text).split("\n\n")[0]).toBe("Les quotas de mistral (mistral-small) sont indisponibles dans Zentrova.");
  });

  it("reports the Ollama windows with their request counts", async () => {
    const { base, calls } = inputs(
      { model: { id: "gpt-oss:120b", provider: "ollama" } },
      { ollama_get_usage: { windows: [{ kind: "session", used_percent: 42, request_count: 3, models: [] }], fetched_at: NOW - 1 } },
    );
    const text = await buildProviderQuotaReport(base);
    expect(calls[0]![0]).toBe("ollama_get_usage");
    expect(calls[0]![1]).toMatchObject({ force: true });
    expect(text.split("\n").slice(4)).toEqual([
      "compte: compte Ollama Cloud du backend K.Elvra pointé",
      "source: backend K.Elvra GET /ollama/usage (données Ollama)",
      `fraîcheur: ${iso(NOW - 1)} (1s)`,
      "statut: disponible",
      "fenêtre session: 42% consommé · 3 requêtes · reset: indisponible",
    ]);
    expect(providerQuotaAnswer(text)).toContain("— disponible :");
  });

  it.each([
    [{ codexEnabled: true }, "limite connue: quota Codex non lisible actuellement"],
    [{ model: { id: "llama", provider: "ollama" } }, "limite connue: quota Ollama non lisible actuellement"],
    [{ model: { id: "claude", provider: "anthropic" } }, "limite connue: aucune donnée de quota exposée à Zentrova pour ce fournisseur"],
    [{}, "limite connue: aucune donnée de quota exposée à Zentrova pour ce fournisseur"],
  ])("without a key or a source: %j", async (over, known) => {
    const text = await buildProviderQuotaReport(inputs(over as Partial<QuotaReportInputs>).base);
    expect(text).toContain("statut: indisponible");
    expect(text.split("\n").at(-1)).toBe(known);
  });

  it("formats percentages, window lengths and rejects bad cost windows", () => {
    expect([12.34, 50, 0.05, 99.96].map(percentText)).toEqual(["12.3%", "50%", "0.1%", "100%"]);
    expect([18000, 604800, 300, 90, 0].map(windowLength)).toEqual(["5h", "7j", "5min", "90s", "0s"]);
    expect(() => costWindowLine("x", window(-1, 10, 0))).toThrow("fenêtre x invalide");
    expect(() => costWindowLine("x", undefined)).toThrow("fenêtre x invalide");
    expect(() => costWindowLine("x", window(2000, 1000, 100))).not.toThrow();
  });
});
