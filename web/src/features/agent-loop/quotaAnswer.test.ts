import { describe, expect, it } from "vitest";
import { providerQuotaAnswer } from "./quotaAnswer";

describe("provider quota answer", () => {
  it("writes the K.Elvra cost table", () => {
    const out = [
      "fournisseur: mistral",
      "modèle: mistral-large",
      "plan K.Elvra: Pro",
      "type de quota: fenêtres de coût du compte K.Elvra",
      "fenêtre Semaine K.Elvra: utilisé 1250 ¢ · limite 5000 ¢ · reste -50 ¢ · 25.5% consommé · reset: 2026-03-02T08:05:00Z",
      "quota fournisseur natif: unknown",
    ].join("\n");
    const a = providerQuotaAnswer(out);
    expect(a.split("\n").slice(0, 6)).toEqual([
      "## Consommation K.Elvra",
      "**Plan Pro · Mistral (mistral-large)**",
      "",
      "| Période | Consommé | Disponible | Réinitialisation |",
      "| --- | ---: | ---: | --- |",
      "| Semaine | 12,50 $US sur 50,00 $US (25,5 %) | **-0,50 $US** | 2 mars 2026 à 08:05 UTC |",
    ]);
    expect(a).toContain("- **Quota natif Mistral :** non communiqué par Mistral");
  });

  it("says when the quotas are unavailable, and otherwise lists the details", () => {
    expect(providerQuotaAnswer("fournisseur: openai\nstatut: indisponible\nlimite connue: 100 req\nsource: api")).toBe(
      "Les quotas de openai sont indisponibles dans Zentrova.\n\nLimite connue : 100 req.\n\nsource: api",
    );
    expect(providerQuotaAnswer("statut: ok\ncompte: a")).toBe("Quotas de le fournisseur actif — ok :\ncompte: a");
  });
});
