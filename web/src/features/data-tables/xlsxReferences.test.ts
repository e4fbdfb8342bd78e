// The XLSX reader and the in-place cell edit against LibreOffice's own CSV export of the same workbook.
import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { createWriteStream, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { nativeProfiler, profileDataFile, readXlsx } from "./index";
import { applyXlsxOps } from "$features/office-edits";
import { OfficePackage } from "$features/containers";
import { convertWithLibreOffice } from "$lib/testing/libreOffice";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 300_000 });

/** A flat spreadsheet with date cells, counted from the null date given. */
function flatSheet(nullDate: string, dates: readonly string[]): string {
  const row = (d: string, n: number) =>
    `<table:table-row><table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="${d}"><text:p>${d}</text:p></table:table-cell>` +
    `<table:table-cell office:value-type="float" office:value="${n}"><text:p>${n}</text:p></table:table-cell></table:table-row>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles><number:date-style style:name="N1"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/></office:automatic-styles>
<office:body><office:spreadsheet><table:calculation-settings><table:null-date table:date-value="${nullDate}"/></table:calculation-settings>
<table:table table:name="Feuille1"><table:table-row><table:table-cell office:value-type="string"><text:p>jour</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>n</text:p></table:table-cell></table:table-row>
${dates.map((d, i) => row(d, i + 1)).join("\n")}
</table:table></office:spreadsheet></office:body></office:document>`;
}

const csvOf = (dir: string, xlsx: string): string[][] => {
  convertWithLibreOffice([xlsx], "csv", join(dir, "csv"));
  const name = xlsx.split("/").pop()!.replace(/\.xlsx$/, ".csv");
  return readFileSync(join(dir, "csv", name), "utf8").trim().split("\n").map((l) => l.split(","));
};

describe("dates of workbooks saved by LibreOffice read as LibreOffice shows them", () => {
  const DATES = ["2026-03-15", "1999-12-31", "1904-01-02"];

  it.each([
    ["the 1904 date system", "1904-01-01", true],
    ["the 1900 date system (the twin)", "1899-12-30", false],
  ])("%s", async (_label, nullDate, declares1904) => {
    const dir = tempDir("zv-xlsx1904-");
    writeFileSync(join(dir, "w.fods"), flatSheet(nullDate, DATES));
    convertWithLibreOffice([join(dir, "w.fods")], "xlsx", dir);
    const bytes = new Uint8Array(readFileSync(join(dir, "w.xlsx")));
    const pkg = await OfficePackage.open(bytes, "XLSX");
    expect(/date1904="(1|true)"/.test(pkg.text("xl/workbook.xml"))).toBe(declares1904);

    const reference = csvOf(dir, join(dir, "w.xlsx"));
    const [table] = await readXlsx(bytes);
    expect([table!.columns, ...table!.rows.map((r) => r.map(String))]).toEqual(reference);
    expect(reference.slice(1).map((r) => r[0])).toEqual(DATES);

    // A date written in place lands on the day LibreOffice then shows.
    applyXlsxOps(pkg, [{ op: "set_cell", cell: "A2", value: "2030-07-14" }]);
    writeFileSync(join(dir, "e.xlsx"), await pkg.save());
    expect(csvOf(dir, join(dir, "e.xlsx"))[1]![0]).toBe("2030-07-14");
    const [edited] = await readXlsx(new Uint8Array(readFileSync(join(dir, "e.xlsx"))));
    expect(edited!.rows[0]![0]).toBe("2030-07-14");
  });
});

describe("a workbook too large to inflate whole is profiled on the rows read, not refused as a bomb", () => {
  const ROWS = 400_000;
  async function bigCsv(path: string): Promise<void> {
    const out = createWriteStream(path);
    out.write("id,client,montant\n");
    for (let i = 0; i < ROWS; i++) out.write(`${i},client ${i % 97},${(i % 1000) / 10}\n`);
    await new Promise((resolve) => out.end(resolve));
  }

  it("profiles the head LibreOffice wrote, says how many rows, and counts the sheet's declared rows", async () => {
    const dir = tempDir("zv-xlsx-big-");
    await bigCsv(join(dir, "gros.csv"));
    convertWithLibreOffice([join(dir, "gros.csv")], "xlsx", dir);
    const bytes = () => new Uint8Array(readFileSync(join(dir, "gros.xlsx")));
    // Read whole (as a query would), the sheet passes what one part may inflate to.
    await expect(readXlsx(bytes())).rejects.toThrow("XLSX illisible : archive trop volumineuse une fois décompressée");

    const profile = await nativeProfiler.profileFile("gros.xlsx", bytes());
    const [table] = profile.tables;
    expect(table!.rowCount).toBe(ROWS);
    const read = table!.rowsRead!;
    expect(read).toBeGreaterThan(100_000);
    expect(read).toBeLessThan(ROWS);
    expect(profile.notes).toContain(`gros : profil calculé sur les ${read} premières lignes (feuille trop volumineuse pour être décompressée en entier)`);
    const text = (await profileDataFile("gros.xlsx", bytes())).text;
    expect(text).toContain(`## gros — ${ROWS} lignes × 3 colonnes`);

    // The rows read are LibreOffice's own first rows.
    const [head] = await readXlsx(bytes(), { partial: true });
    const reference = csvOf(dir, join(dir, "gros.xlsx"));
    expect(reference).toHaveLength(ROWS + 1);
    expect(head!.rows.map((r) => r.map(String))).toEqual(reference.slice(1, read + 1));
  });
});

describe("formulas a producer saved without their values", () => {
  it("openpyxl's formulas read as not computed, where LibreOffice computes them; LibreOffice's own copy reads its values (the twin)", async () => {
    const dir = tempDir("zv-xlsx-formula-");
    // openpyxl writes formulas and no cached value, as scripts that build workbooks do.
    execFileSync("/usr/bin/python3", [
      "-c",
      `import openpyxl, sys
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Calc"
ws.append(["a", "double", "total"])
ws.append([2, "=A2*2", "=A2+A3"])
ws.append([5, "=A3*2", None])
wb.save(sys.argv[1])`,
      join(dir, "f.xlsx"),
    ]);
    const reference = csvOf(dir, join(dir, "f.xlsx"));
    expect(reference).toEqual([["a", "double", "total"], ["2", "4", "7"], ["5", "10", ""]]);
    const [table] = await readXlsx(new Uint8Array(readFileSync(join(dir, "f.xlsx"))));
    expect(table!.rows).toEqual([
      [2, "=A2*2 (non calculée : aucune valeur enregistrée dans le fichier)", "=A2+A3 (non calculée : aucune valeur enregistrée dans le fichier)"],
      [5, "=A3*2 (non calculée : aucune valeur enregistrée dans le fichier)", null],
    ]);
    const profile = await nativeProfiler.profileFile("f.xlsx", new Uint8Array(readFileSync(join(dir, "f.xlsx"))));
    expect(profile.notes).toContain("Calc : 3 formule(s) sans valeur enregistrée, non calculées ici (la première : B2 =A2*2) ; un tableur les calcule à l'ouverture");

    convertWithLibreOffice([join(dir, "f.xlsx")], "xlsx", join(dir, "lo"));
    const [saved] = await readXlsx(new Uint8Array(readFileSync(join(dir, "lo", "f.xlsx"))));
    expect([saved!.columns, ...saved!.rows.map((r) => r.map((c) => (c === null ? "" : String(c))))]).toEqual(reference);
    expect((await nativeProfiler.profileFile("f.xlsx", new Uint8Array(readFileSync(join(dir, "lo", "f.xlsx"))))).notes ?? []).toEqual([]);
  });
});
