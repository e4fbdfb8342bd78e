// The CSV reader against Python's csv module and LibreOffice's own CSV import, on the same files.
import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { decodeText, readCsv } from "./index";
import { convertWithLibreOffice } from "$lib/testing/libreOffice";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 300_000 });

// Shapes of the common conformance files, plus the quote inside an unquoted field and rows wider
// than their header. Values are words, so that no reader turns them into numbers or dates.
const CASES: Record<string, string> = {
  simple: "a,b,c\nun,deux,trois\n",
  comma_in_quotes: 'prenom,nom,adresse\njean,dupont,"1, rue de la Paix"\n',
  escaped_quotes: 'a,b\nun,"il dit ""oui"""\n',
  quotes_and_newlines: 'a,b\nun,"ka\n""boum""\nfin"\ndeux,x\n',
  newlines_crlf: 'a,b\r\nun,"deux\r\nlignes"\r\ntrois,quatre\r\n',
  empty_field: "a,b,c\nun,,trois\n,deux,\n",
  utf8: "a,b\nété,Łódź\nnaïve,σίσυφος\n",
  quote_inside_unquoted: "taille,nom\n5'10\",grand\nun \"mot\" cité,x\n",
  wider_than_header: "a,b\nun,deux,trois,quatre\ncinq,six\n",
  semicolons: "a;b;c\nun;\"deux;trois\";quatre\n",
};

/** Rows as strings, blank lines dropped, padded to the widest row: the shape every reader shares. */
function squared(rows: string[][]): string[][] {
  const kept = rows.filter((r) => !(r.length === 0 || (r.length === 1 && r[0] === "")));
  const width = Math.max(0, ...kept.map((r) => r.length));
  return kept.map((r) => [...r, ...Array<string>(width - r.length).fill("")]);
}

function ours(text: string, name: string): string[][] {
  const t = readCsv(text, name);
  return squared([t.columns, ...t.rows.map((r) => r.map((c) => (c === null ? "" : String(c))))]);
}

function python(dir: string, delimiters: Record<string, string>): Record<string, string[][]> {
  const script = `import csv, json, sys, os
d = sys.argv[1]; seps = json.loads(sys.argv[2]); out = {}
for name, sep in seps.items():
    with open(os.path.join(d, name + ".csv"), newline="", encoding="utf-8") as f:
        out[name] = list(csv.reader(f, delimiter=sep))
print(json.dumps(out))`;
  return JSON.parse(execFileSync("python3", ["-c", script, dir, JSON.stringify(delimiters)]).toString("utf8")) as Record<string, string[][]>;
}

/** LibreOffice imports each file as CSV (UTF-8, its delimiter, quote ") and exports it again as CSV. */
function libreOffice(dir: string, delimiters: Record<string, string>): Record<string, string[][]> {
  const out = join(dir, "lo");
  mkdirSync(out);
  const groups = new Map<string, string[]>();
  for (const [name, sep] of Object.entries(delimiters)) groups.set(sep, [...(groups.get(sep) ?? []), join(dir, `${name}.csv`)]);
  for (const [sep, files] of groups) convertWithLibreOffice(files, "csv:Text - txt - csv (StarCalc):44,34,76", out, `CSV:${sep.charCodeAt(0)},34,76,1`);
  const names = Object.keys(delimiters);
  return python(out, Object.fromEntries(names.map((n) => [n, ","])));
}

describe("CSV read as Python's csv module and LibreOffice read it", () => {
  it("agrees on every case", () => {
    const dir = tempDir("zv-csvref-");
    const delimiters: Record<string, string> = {};
    for (const [name, text] of Object.entries(CASES)) {
      writeFileSync(join(dir, `${name}.csv`), text);
      delimiters[name] = name === "semicolons" ? ";" : ",";
    }
    const py = python(dir, delimiters);
    const lo = libreOffice(dir, delimiters);
    for (const [name, text] of Object.entries(CASES)) {
      const got = ours(text, `${name}.csv`);
      // Our header names the columns past the header's width col_<n>; the references leave them blank.
      const header = (rows: string[][]) => [rows[0]!.map((c, i) => c || `col_${i + 1}`), ...rows.slice(1)];
      expect(header(squared(py[name]!)), `python ${name}`).toEqual(got);
      // Listed disagreement: a LibreOffice cell holds its line breaks as LF, a quoted CR LF included.
      expect(header(squared(lo[name]!)), `LibreOffice ${name}`).toEqual(got.map((r) => r.map((c) => c.replace(/\r\n/g, "\n"))));
    }
  });

  it("reads LibreOffice's Unicode export (UTF-16 with its mark) as Python reads it, CSV and TSV alike; UTF-8 stays", () => {
    const dir = tempDir("zv-csv16-");
    const text = "a,b\nété,Łódź\nnaïve,\"x, y\"\n日本,😀\n";
    writeFileSync(join(dir, "t.csv"), text);
    const out = join(dir, "u16");
    mkdirSync(out);
    // 65535 is LibreOffice's "Unicode" character set: UTF-16, little-endian, with its mark.
    convertWithLibreOffice([join(dir, "t.csv")], "csv:Text - txt - csv (StarCalc):44,34,65535,1", out, "CSV:44,34,76,1");
    const tsv = join(dir, "tsv");
    mkdirSync(tsv);
    convertWithLibreOffice([join(dir, "t.csv")], "csv:Text - txt - csv (StarCalc):9,34,65535,1", tsv, "CSV:44,34,76,1");
    const script = `import csv, json, sys
print(json.dumps([list(csv.reader(open(p, encoding="utf-16", newline=""), delimiter=d)) for p, d in zip(sys.argv[1::2], sys.argv[2::2])]))`;
    const [pyCsv, pyTsv] = JSON.parse(
      execFileSync("python3", ["-c", script, join(out, "t.csv"), ",", join(tsv, "t.csv"), "\t"]).toString("utf8"),
    ) as string[][][];
    const csvBytes = readFileSync(join(out, "t.csv"));
    expect([csvBytes[0], csvBytes[1]]).toEqual([0xff, 0xfe]);
    const csvText = decodeText(new Uint8Array(csvBytes));
    expect(csvText).not.toContain("\u0000");
    expect(ours(csvText, "t.csv")).toEqual(squared(pyCsv!));
    const tsvText = decodeText(new Uint8Array(readFileSync(join(tsv, "t.csv"))));
    expect(squared([readCsv(tsvText, "t.tsv", "\t").columns, ...readCsv(tsvText, "t.tsv", "\t").rows.map((r) => r.map((c) => (c === null ? "" : String(c))))])).toEqual(squared(pyTsv!));
    // The twin: the same table in UTF-8 reads the same.
    expect(ours(decodeText(new TextEncoder().encode(text)), "t.csv")).toEqual(squared(pyCsv!));
    // Big-endian with its mark too.
    const be = new Uint8Array([0xfe, 0xff, 0x00, 0x61, 0x00, 0x2c, 0x00, 0xe9]);
    expect(decodeText(be)).toBe("a,é");
  });

  it.each([
    ["a quote inside an unquoted field is a character and ends no record", "taille,nom\n5'10\",x\n6',y\n", [["5'10\"", "x"], ["6'", "y"]]],
    ["a quote opening a field still quotes it", 'taille,nom\n"5,10",x\n', [["5,10", "x"]]],
  ])("%s", (_label, text, rows) => {
    expect(readCsv(text, "t.csv").rows).toEqual(rows);
  });

  it("names the fields past the header instead of dropping them", () => {
    const t = readCsv("a,b\nun,deux,trois\n", "t.csv");
    expect(t.columns).toEqual(["a", "b", "col_3"]);
    expect(t.rows).toEqual([["un", "deux", "trois"]]);
  });
});
