// Numbers typed with a decimal comma, written to .xlsx and computed by LibreOffice.
import { describe, expect, it, vi } from "vitest";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildXlsx, convertRows, typeDecimalCommaColumns, type WriterCell } from "./index";
import { convertWithLibreOffice } from "$lib/testing/libreOffice";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 300_000 });

describe("decimal-comma numbers in a numeric column", () => {
  it.each([
    ["a column of numbers and decimal-comma texts becomes numbers", [["7,25", 3], ["2", "1,5"], [null, "-0,5"]], [[7.25, 3], [2, 1.5], [null, -0.5]]],
    ["a column holding a word keeps its comma texts as text", [["7,25"], ["environ 3"]], [["7,25"], ["environ 3"]]],
    ["a column of texts with a thousands-like comma and a word stays text", [["1,234"], ["n/a"]], [["1,234"], ["n/a"]]],
    ["a date column is left alone", [["2026-01-02"], ["7,25"]], [["2026-01-02"], ["7,25"]]],
  ])("%s", (_label, given, expected) => {
    const rows = convertRows(given, given[0]!.length, true);
    typeDecimalCommaColumns(rows);
    expect(rows).toEqual(expected as WriterCell[][]);
  });

  it("a formula over the typed column computes in LibreOffice instead of showing #VALUE!", async () => {
    const rows = convertRows([["pose", "7,25", "=[prix]*2"], ["dépose", "3", "=[prix]*2"]], 3, true);
    typeDecimalCommaColumns(rows);
    const dir = tempDir("zv-comma-");
    writeFileSync(join(dir, "t.xlsx"), await buildXlsx([{ name: "devis", columns: ["poste", "prix", "double"], rows }]));
    convertWithLibreOffice([join(dir, "t.xlsx")], "csv:Text - txt - csv (StarCalc):44,34,76", join(dir, "out"));
    expect(readFileSync(join(dir, "out", "t.csv"), "utf8").trim().split("\n")).toEqual(["poste,prix,double", "pose,7.25,14.5", "dépose,3,6"]);
  });
});
