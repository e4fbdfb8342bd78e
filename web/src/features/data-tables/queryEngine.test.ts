import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { parquetWriteBuffer } from "hyparquet-writer";
import { evalCalc, loadQueryTables, renderQueryResult, runCalcOnly, runTableQuery, type QueryTable } from "./index";
import { buildXlsx } from "./testing";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 60_000 });

const utf8 = (text: string) => new TextEncoder().encode(text);

function sqliteFile(sql: string): Uint8Array {
  const path = join(tempDir("zv-query-"), "crm.db");
  execFileSync("sqlite3", [path], { input: sql });
  return new Uint8Array(readFileSync(path));
}

const CRM = `
CREATE TABLE regions (id INTEGER PRIMARY KEY, nom TEXT);
CREATE TABLE villes (id INTEGER PRIMARY KEY, nom TEXT, region_id INTEGER REFERENCES regions(id));
CREATE TABLE clients (id INTEGER PRIMARY KEY, nom TEXT, actif INTEGER, ville_id INTEGER, photo BLOB,
  FOREIGN KEY (ville_id) REFERENCES villes(id));
INSERT INTO regions VALUES (1, 'Nord'), (2, 'Sud');
INSERT INTO villes VALUES (10, 'Lille', 1), (20, 'Nice', 2), (30, 'Arras', 1);
INSERT INTO clients VALUES (1, 'Ana', 1, 10, x'0102'), (2, 'Bo', 0, 20, NULL), (3, 'Cy', 1, 30, NULL), (4, 'Di', 1, 20, NULL), (5, 'Ed', 1, NULL, NULL);
`;

const table = (name: string, columns: string[], rows: Array<Array<string | number | null>>, extra: Partial<QueryTable> = {}): QueryTable => ({
  name,
  file: name,
  columns,
  foreignKeys: [],
  rows,
  ...extra,
});

const VENTES = table(
  "ventes.csv",
  ["id", "date", "client", "montant", "note"],
  [
    [1, "2024-03-15", "a", 100, "x"],
    [2, "2024-03-02", "b", 50, null],
    [3, "2024-04-01", "a", 25.5, ""],
    [4, "2024-04-20", "c", "12,5", "ABCdef"],
  ],
);
const run = (query: Record<string, unknown>, tables: QueryTable[] = [VENTES]) => runTableQuery(tables, query);

describe("loading tables from files", () => {
  it("names a repeated table after its file, keeps SQLite keys and normalises cells", async () => {
    const parquet = new Uint8Array(
      parquetWriteBuffer({
        columnData: [
          { name: "ok", data: [true, false], type: "BOOLEAN" },
          { name: "n", data: [1, 2], type: "INT32" },
        ],
      }),
    );
    const xlsx = await buildXlsx([
      { name: "Feuille", rows: `<row r="1"><c t="inlineStr"><is><t>k</t></is></c></row><row r="2"><c><v>1</v></c></row>` },
      { name: "Autre", rows: `<row r="1"><c t="inlineStr"><is><t>k</t></is></c></row><row r="2"><c><v>2</v></c></row>` },
    ]);
    const xlsx2 = await buildXlsx([{ name: "Feuille", rows: `<row r="1"><c t="inlineStr"><is><t>k</t></is></c></row><row r="2"><c><v>3</v></c></row>` }]);
    const tables = await loadQueryTables([
      { path: "C:\\d\\crm.DB", bytes: sqliteFile(CRM) },
      { path: "/d/flags.parquet", bytes: parquet },
      { path: "/d/a.xlsx", bytes: xlsx },
      { path: "/d/b.xlsx", bytes: xlsx2 },
    ]);
    expect(tables.map((t) => [t.name, t.file])).toEqual([
      ["regions", "crm.DB"],
      ["villes", "crm.DB"],
      ["clients", "crm.DB"],
      ["flags.parquet", "flags.parquet"],
      ["Feuille", "a.xlsx"],
      ["Autre", "a.xlsx"],
      ["b.xlsx/Feuille", "b.xlsx"],
    ]);
    expect(tables[2]!.foreignKeys).toEqual([{ from: "ville_id", table: "villes", to: "id" }]);
    expect(tables[2]!.rows[0]).toEqual([1, "Ana", 1, 10, "[blob 2 o]"]);
    expect(tables[3]!.rows).toEqual([[1, 1], [0, 2]]);
    // A single-table file answers to its file name; a sheet of the second workbook by its new name.
    expect(run({ table: "flags", columns: ["n"] }, tables).rows).toEqual([[1], [2]]);
    expect(run({ table: "b.xlsx/Feuille" }, tables).rows).toEqual([[3]]);
  });

  it("joins two CSV files by `on`, and without it names the columns they share", async () => {
    const tables = await loadQueryTables([
      { path: "/d/commandes.csv", bytes: utf8("id;client_id;montant\n1;12;10\n2;12.0;5\n3;;7\n4;13;1\n") },
      { path: "/d/clients.csv", bytes: utf8("id;segment\n12;pro\n13;\n") },
    ]);
    const joined = run({ table: "commandes", join: [{ table: "clients", on: ["commandes.client_id", "clients.id"] }], columns: ["commandes.id", "segment"] }, tables);
    expect(joined.rows).toEqual([["1", "pro"], ["2", "pro"], ["4", null]]);
    expect(joined.scanned).toBe("commandes.csv ⋈ clients.csv");
    // Written the other way round, the pair still links the tables.
    expect(run({ table: "commandes", join: [{ table: "clients", on: ["clients.id", "client_id"] }], agg: ["count"] }, tables).rows).toEqual([[3]]);
    expect(() => run({ table: "commandes", join: ["clients"] }, tables)).toThrow(
      'aucune clé étrangère déclarée entre clients.csv et commandes.csv : préciser {table: "clients.csv", on: [colonne jointe, colonne de clients.csv]} ; colonnes de même nom : id',
    );
    expect(() => run({ table: "commandes", join: [{ table: "clients", on: ["montant", "nope"] }] }, tables)).toThrow(
      "on [montant, nope] ne relie pas clients.csv aux tables jointes ; colonnes de clients.csv : id, segment ; jointes : commandes.csv.id, commandes.csv.client_id, commandes.csv.montant",
    );
  });

  it("joins SQLite tables along their declared keys, in either direction", async () => {
    const tables = await loadQueryTables([{ path: "/d/crm.db", bytes: sqliteFile(CRM) }]);
    const byRegion = run({ table: "clients", join: ["villes", "regions"], where: [["clients.actif", "=", 1]], group_by: ["regions.nom"], agg: ["count"] }, tables);
    expect(byRegion.columns).toEqual(["regions.nom", "count"]);
    expect(byRegion.rows).toEqual([["Nord", 2], ["Sud", 1]]);
    expect(byRegion.scanned).toBe("clients ⋈ villes ⋈ regions");
    const fromRegion = run({ table: "regions", join: ["villes"], columns: ["regions.nom", "villes.nom"], order_by: ["villes.nom"] }, tables);
    expect(fromRegion.rows).toEqual([["Nord", "Arras"], ["Nord", "Lille"], ["Sud", "Nice"]]);
    expect(() => run({ table: "clients", columns: ["nom"], join: ["villes"] }, tables)).toThrow("colonne « nom » ambiguë, préfixer par la table ; colonnes : clients.nom, villes.nom");
    expect(() => run({ join: ["villes"] }, tables)).toThrow("query.table requis ; tables : regions, villes, clients");
    expect(() => run({ table: "pays" }, tables)).toThrow("table « pays » inconnue ; tables : regions, villes, clients");
  });
});

describe("filters", () => {
  it.each<[string, unknown[], number[]]>([
    ["= null keeps null and empty cells", ["note", "=", null], [2, 3]],
    ["!= null keeps the others", ["note", "!=", null], [1, 4]],
    ["is_null without a value", ["note", "is_null"], [2, 3]],
    ['"not in" is read as not_in', ["client", "not in", ["a", "c"]], [2]],
    ["in with a single value", ["client", "IN", "a"], [1, 3]],
    ["like with _ and %, ignoring case", ["note", "like", "a_c%"], [4]],
    ["like over the whole cell", ["note", "like", "bc%"], []],
    ["numbers compare as numbers, comma texts included", ["montant", ">", 20], [1, 2, 3]],
    ["between bounds included", ["montant", "between", [12.5, 50]], [2, 3, 4]],
    ["a null cell fails a comparison", ["note", "!=", "x"], [3, 4]],
    ["a date part in a filter", ["month:date", "=", "2024-03"], [1, 2]],
  ])("%s", (_label, filter, ids) => {
    expect(run({ where: [filter], columns: ["id"] }).rows.map((r) => r[0])).toEqual(ids);
  });

  it("lists the operators when one is unknown", () => {
    expect(() => run({ where: [["id", "~", 1]] })).toThrow("opérateur « ~ » inconnu ; opérateurs : = != < <= > >= in not_in between like is_null not_null");
    expect(() => run({ where: [["prix", ">", 1]] })).toThrow(
      "colonne « prix » inconnue ; colonnes : ventes.csv.id, ventes.csv.date, ventes.csv.client, ventes.csv.montant, ventes.csv.note",
    );
  });
});

describe("groups, aggregates, order and limit", () => {
  it("runs the example the model is taught", async () => {
    const tables = await loadQueryTables([
      { path: "/d/crm.db", bytes: sqliteFile(CRM) },
      { path: "/d/ventes.csv", bytes: utf8("date,client_id,montant\n2024-03-15,1,100\n2024-03-02,2,50\n2024-04-01,1,30\n2024-04-01,1,30\n") },
    ]);
    const r = run(
      {
        table: "ventes",
        files: ["ignored here"],
        join: [{ table: "clients", on: ["ventes.client_id", "clients.id"] }, "villes"],
        where: [["montant", ">=", 30]],
        group_by: ["villes.nom", "month:date"],
        agg: ["count", "sum:montant", "share:montant"],
        order_by: ["-count"],
        distinct_by: ["*"],
        limit: 10,
      },
      tables,
    );
    expect(r.columns).toEqual(["villes.nom", "month:date", "count", "sum(montant)", "share(montant)"]);
    expect(r.rows).toEqual([
      ["Lille", "2024-03", 1, 100, 55.56],
      ["Nice", "2024-03", 1, 50, 27.78],
      ["Lille", "2024-04", 1, 30, 16.67],
    ]);
    expect(r.notes).toEqual(["distinct_by a retiré 1 lignes ; sum(montant) : 180 avec, 210 sans, écart 30 (+16.67 %)"]);
    expect(r.matched).toBe(3);
    expect(renderQueryResult(r).split("\n").slice(0, 4)).toEqual([
      "[query_data · ventes.csv ⋈ clients ⋈ villes · 3 lignes retenues · 3 résultats]",
      "[distinct_by a retiré 1 lignes ; sum(montant) : 180 avec, 210 sans, écart 30 (+16.67 %)]",
      "| villes.nom | month:date | count | sum(montant) | share(montant) |",
      "|---|---|---|---|---|",
    ]);
  });

  it.each<[string, Record<string, unknown>, unknown[][]]>([
    ["count on no row without group", { where: [["id", ">", 9]], agg: ["count", "sum:montant"] }, [[0, null]]],
    ["no group row when grouping nothing", { where: [["id", ">", 9]], group_by: ["client"], agg: ["count"] }, []],
    ["month groups, sorted by a descending sum", { group_by: ["month:date"], agg: ["sum:montant", "count_distinct:client"], order_by: ["-sum:montant"] }, [["2024-03", 150, 2], ["2024-04", 38, 2]]],
    ["min, max and avg", { agg: ["min:date", "max:montant", "avg:montant", "count:note"] }, [["2024-03-02", 100, 47, 2]]],
    ["nulls sort last both ways", { columns: ["note"], order_by: ["-note"] }, [["x"], ["ABCdef"], [""], [null]]],
  ])("%s", (_label, query, rows) => {
    expect(run(query).rows).toEqual(rows);
  });

  it("gives each group its share of the rows", () => {
    const t = table("t", ["g"], [["a"], ["b"], ["b"], ["b"]]);
    expect(run({ group_by: ["g"], agg: ["share", "count"] }, [t]).rows).toEqual([["a", 25, 1], ["b", 75, 3]]);
  });

  it("names unknown aggregates and those without their column", () => {
    expect(() => run({ agg: ["median:montant"] })).toThrow("agrégat « median » inconnu ; agrégats : count count_distinct sum avg min max share");
    expect(() => run({ agg: ["sum"] })).toThrow("« sum » exige une colonne : « sum:colonne »");
  });

  it.each<[unknown, number, string]>([
    [0, 1, " (1 affichées, LIMIT)"],
    [500, 4, ""],
    [2, 2, " (2 affichées, LIMIT)"],
    [undefined, 4, ""],
  ])("limit %s shows %i rows", (limit, shown, mark) => {
    const r = run({ columns: ["id"], limit });
    expect(r.rows).toHaveLength(shown);
    expect(renderQueryResult(r).split("\n")[0]).toBe(`[query_data · ventes.csv · 4 lignes retenues · 4 résultats${mark}]`);
  });

  it("caps the rows shown at 200", () => {
    const big = table("big", ["n"], Array.from({ length: 250 }, (_v, i) => [i]));
    expect(run({ columns: ["n"], limit: 500 }, [big]).rows).toHaveLength(200);
  });
});

describe("calc", () => {
  it("adds columns over grouped rows, later ones using earlier ones", () => {
    const t = table("t", ["g", "ca", "cout"], [["a", 100, 60], ["a", 50, 30], ["b", 10, 10]]);
    const r = run({ group_by: ["g"], agg: ["sum:ca", "sum:cout"], calc: { m: "sum(ca) - sum(cout)", t: "m / sum(ca) * 100", z: "1/0" } }, [t]);
    expect(r.columns).toEqual(["g", "sum(ca)", "sum(cout)", "m", "t", "z"]);
    expect(r.rows).toEqual([["a", 150, 90, 60, 40, null], ["b", 10, 10, 0, 0, null]]);
    expect(renderQueryResult(r).split("\n")[3]).toBe("| a | 150 | 90 | 60 | 40 | ∅ |");
  });

  it("computes on its own from numbers already given", () => {
    const r = runCalcOnly({ ecart: "2136476.33 - 1995446.33", pct: "ecart / 1995446.33 * 100", virgule: "(1,5 + 2) * -2" });
    expect(r).toMatchObject({ columns: ["ecart", "pct", "virgule"], rows: [[141030, 7.067592, -7]], matched: 0, total: 1, scanned: "calc" });
    expect(() => runCalcOnly({ x: "ca * 2" })).toThrow(
      'calc : « ca » inconnu ; calc seul n\'a pas de colonnes : écrire les nombres déjà rendus par l\'outil, ex. {"ecart": "2136476.33 - 1995446.33", "pct": "ecart / 1995446.33 * 100"}',
    );
  });

  it.each([
    ["2 +", "calc « 2 + » : terme illisible «  » ; opérateurs : + - * / %, parenthèses"],
    ["(1 + 2", "calc « (1 + 2 » : parenthèse non fermée ; opérateurs : + - * / %, parenthèses"],
    ["1 2", "calc « 1 2 » : reste illisible « 2 » ; opérateurs : + - * / %, parenthèses"],
  ])("%s fails with its reason", (expression, message) => {
    expect(() => evalCalc(expression, () => 1)).toThrow(message);
  });

  it("names the columns and calcs when a name is unknown", () => {
    expect(() => run({ columns: ["id"], calc: { d: "prix * 2" } })).toThrow("calc : « prix » inconnu ; colonnes : ventes.csv.id ; calculs : d");
  });
});

describe("rendering", () => {
  it("writes bars and line breaks on one line and cuts long cells", () => {
    const t = table("t", ["a|b", "c"], [["x | y\r\n\nz", "w".repeat(100)]]);
    expect(renderQueryResult(run({}, [t])).split("\n").slice(1)).toEqual(["| t.a¦b | t.c |", "|---|---|", `| x ¦ y z | ${"w".repeat(79)}… |`]);
  });

  // What PostgreSQL sends for `10::numeric^100`, `1e-90::numeric` and a long exact sum: a number
  // is shown with its whole value, never cut inside its digits.
  const many = "12345678901234567890".repeat(5) + ".5";
  it.each([
    ["1" + "0".repeat(100), "1e+100"],
    ["0." + "0".repeat(89) + "1", "1e-90"],
    ["-0." + "0".repeat(89) + "125", "-1.25e-90"],
    ["25" + "0".repeat(98) + ".000", "2.5e+99"],
    [many, many],
    ["3.14159", "3.14159"],
    ["-42", "-42"],
  ])("shows the number %s as %s", (value, shown) => {
    const t = table("t", ["n"], [[value]]);
    expect(renderQueryResult(run({}, [t])).split("\n")[3]).toBe(`| ${shown} |`);
    // The same value, read as Python's Decimal reads both.
    const same = execFileSync("python3", ["-c", "import sys, decimal; print(decimal.Decimal(sys.argv[1]) == decimal.Decimal(sys.argv[2]))", value, shown]);
    expect(same.toString().trim()).toBe("True");
  });

  it("marks a cut text, and leaves a short one as it is", () => {
    const long = "é".repeat(120);
    const t = table("t", ["a", "b"], [[long, "court"]]);
    expect(renderQueryResult(run({}, [t])).split("\n")[3]).toBe(`| ${"é".repeat(79)}… | court |`);
  });
});
