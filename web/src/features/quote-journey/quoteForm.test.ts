import { describe, expect, it } from "vitest";
import { parseDocMeta } from "../project-context/docFormat";
import { fillQuoteTemplate, formFromDevisPrepare, initialQuoteForm, readIssuer, rememberIssuer, submittedForm, type QuoteForm } from "./quoteForm";
import { FACTURATION_MD, MODELE_DEVIS, MODELE_HTML, QUOTE_SEED_FILES } from "./templates";

const form = (over: Partial<QuoteForm> = {}): QuoteForm => ({
  ...formFromDevisPrepare({}),
  numeroDevis: "DEV-2026-001",
  dateEmission: "15/12/2026",
  dateValidite: "14/01/2027",
  clientNom: "Société Générale & Fils",
  ...over,
});

describe("formFromDevisPrepare", () => {
  it("trims texts, keeps lines with a designation and defaults the numbers", () => {
    const f = formFromDevisPrepare({
      emetteur_nom: "  Atelier Dupont ",
      client_nom: 12,
      lignes: [{ designation: " Pose ", qte: 2, pu_ht: 45.5 }, { designation: "   ", qte: 3 }, { designation: "Déplacement", qte: "2", pu_ht: Number.NaN }, null],
      taux_tva: Number.POSITIVE_INFINITY,
    });
    expect(f).toMatchObject({ numeroDevis: "", dateEmission: "", emetteurNom: "Atelier Dupont", clientNom: "", tauxTva: 20 });
    expect(f.lignes).toEqual([{ designation: "Pose", qte: 2, pu_ht: 45.5 }, { designation: "Déplacement", qte: 1, pu_ht: 0 }]);
    expect(formFromDevisPrepare({ taux_tva: 5.5, lignes: "x" })).toMatchObject({ tauxTva: 5.5, lignes: [] });
  });
});

describe("fillQuoteTemplate", () => {
  it("writes three lines at 19,99 € with the VAT and its totals in French money", () => {
    const lines = Array.from({ length: 3 }, (_, i) => ({ designation: `Article ${i + 1}`, qte: 1, pu_ht: 19.99 }));
    const md = fillQuoteTemplate(MODELE_DEVIS, form({ lignes: lines, tauxTva: 20 }), false);
    expect(md).toContain("# Devis DEV-2026-001");
    expect(md).toContain("| Article 2 | 1 | 19,99 € | 19,99 € |");
    expect(md).toContain("- Total HT : 59,97 €\n- TVA (20 %) : 11,99 €\n- **Total TTC : 71,96 €**");
    expect(md).toContain("- Acompte : à compléter");
    expect(md).not.toContain("{{");
    const big = fillQuoteTemplate("{{ligne_designation}} {{ligne_qte}} {{total_ht}} {{taux_tva}} {{inconnu}}|", form({ lignes: [{ designation: "x", qte: 2.5, pu_ht: 1000 }], tauxTva: 5.5 }), false);
    expect(big).toBe("x 2,5 2 500,00 € 5,5 % |");
  });

  it("shows one line to complete when there is none", () => {
    const md = fillQuoteTemplate(MODELE_DEVIS, form({ lignes: [] }), false);
    expect(md).toContain("| à compléter | 0 | 0,00 € | 0,00 € |");
    expect(md).toContain("- **Total TTC : 0,00 €**");
  });

  it("escapes the client and the lines in the HTML page only", () => {
    const f = form({ emetteurNom: `<b>"Moi"</b>`, lignes: [{ designation: "Vis & <écrous>", qte: 1, pu_ht: 1 }] });
    const html = fillQuoteTemplate(MODELE_HTML, f, true);
    expect(html).toContain("Société Générale &amp; Fils");
    expect(html).toContain("&lt;b&gt;&quot;Moi&quot;&lt;/b&gt;");
    expect(html).toContain("<td>Vis &amp; &lt;écrous&gt;</td>");
    expect(html).toContain("<title>Devis DEV-2026-001</title>");
    expect(html).not.toMatch(/\b(src|href)=|@import|url\(/);
    expect(fillQuoteTemplate(MODELE_DEVIS, f, false)).toContain("- Société Générale & Fils");
  });
});

describe("seed files", () => {
  it("give the reference note its documentation-memory header", () => {
    expect(parseDocMeta(FACTURATION_MD)).toMatchObject({
      version: "0.1.0",
      type: "Reference",
      status: "Active",
      category: "Métier/Facturation",
      keywords: "[devis, facture, mentions, tva, numerotation]",
      subject: "Faits métier — devis et factures",
    });
    expect(QUOTE_SEED_FILES.map(([p]) => p)).toEqual([
      "modeles/MODELE_DEVIS.md", "modeles/MODELE_FACTURE.md", "modeles/modele_devis_facture.html", "doc/ref/FACTURATION.md", "en_cours/README.md",
    ]);
  });
});

describe("the form card's values", () => {
  const today = new Date(2026, 11, 15);

  it("starts from today, today + 30 days and the remembered issuer", () => {
    const storage = new Map<string, string>();
    const store = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v) };
    expect(readIssuer(store)).toBeNull();
    rememberIssuer(store, { ...formFromDevisPrepare({ emetteur_nom: "Atelier", emetteur_siret: "123" }) });
    const f = initialQuoteForm(null, readIssuer(store), today);
    expect(f).toMatchObject({ dateEmission: "15/12/2026", dateValidite: "14/01/2027", emetteurNom: "Atelier", emetteurSiret: "123", tauxTva: 20, conditionsPaiement: "Paiement à 30 jours" });
    expect(f.lignes).toEqual([{ designation: "", qte: 1, pu_ht: 0 }]);
    const drafted = initialQuoteForm(formFromDevisPrepare({ emetteur_nom: "Autre", taux_tva: 10 }), readIssuer(store), today);
    expect(drafted).toMatchObject({ emetteurNom: "Autre", emetteurSiret: "123", tauxTva: 10 });
  });

  it("drops untouched lines and reads numbers on submit", () => {
    const f = submittedForm({
      ...formFromDevisPrepare({}),
      numeroDevis: "  ",
      tauxTva: "5,5" as unknown as number,
      lignes: [
        { designation: "", qte: 1, pu_ht: 0 },
        { designation: "", qte: 2, pu_ht: 0 },
        { designation: "Pose", qte: "x" as unknown as number, pu_ht: "19,99" as unknown as number },
      ],
    });
    expect(f.numeroDevis).toBe("DEV");
    expect(f.tauxTva).toBe(5.5);
    expect(f.lignes).toEqual([{ designation: "", qte: 2, pu_ht: 0 }, { designation: "Pose", qte: 0, pu_ht: 19.99 }]);
  });
});
