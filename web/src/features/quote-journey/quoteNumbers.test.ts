import { describe, expect, it } from "vitest";
import { groupQuoteDocuments, moneyText, nextQuoteNumber, quoteFileNames, quoteTotals, rateText } from "./index";

describe("the quote's numbers", () => {
  it.each([
    [["DEV-2026-007_martin.md", "dev-2026-012_x.md", "DEV-2026-099_y.html", "DEV-2025-050_z.md"], 2026, "DEV-2026-013"],
    [[], 2026, "DEV-2026-001"],
    [["DEV-2025-004_a.md"], 2026, "DEV-2026-001"],
  ])("after %j in %i comes %s", (names, year, next) => expect(nextQuoteNumber(names, year)).toBe(next));

  it.each([
    ["DEV-2026-001", "Dupont Menuiserie", "en_cours/DEV-2026-001_dupont-menuiserie.md"],
    ["../../etc/x", "Éloïse & Fils", "en_cours/------etc-x_eloise-fils.md"],
    ["DEV/2026/..", "", "en_cours/DEV-2026---_client.md"],
    ["..", "a", "en_cours/DEV_a.md"],
    ["  ", "a", "en_cours/DEV_a.md"],
  ])("number %j for %j is written as %s", (number, client, md) => {
    const names = quoteFileNames(number, client);
    expect(names.md).toBe(md);
    expect(names.html).toBe(md.replace(/\.md$/, ".html"));
    expect(names.md.split("/")).toHaveLength(2);
  });

  it("three lines at 19,99 € and 20 % of VAT", () => {
    const lines = [1, 2, 3].map((i) => ({ designation: `l${i}`, qte: 1, pu_ht: 19.99 }));
    const t = quoteTotals(lines, 20);
    expect([moneyText(t.ht), moneyText(t.tva), moneyText(t.ttc), rateText(20)]).toEqual(["59,97 €", "11,99 €", "71,96 €", "20 %"]);
    expect([moneyText(1234567.5), moneyText(-3), rateText(5.5)]).toEqual(["1 234 567,50 €", "-3,00 €", "5,5 %"]);
  });

  it("groups newest first, undated groups last, then by name", () => {
    const groups = groupQuoteDocuments([
      { name: "b.md", isFile: true, mtimeMs: null },
      { name: "a.md", isFile: true, mtimeMs: 5 },
      { name: "c.html", isFile: true, mtimeMs: 9 },
      { name: "sub.md", isFile: false, mtimeMs: 1 },
    ]);
    expect(groups.map((g) => g.key)).toEqual(["c", "a", "b"]);
  });
});
