import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { executeTool } from "../index";
import { setToolHomeForTests } from "../toolPaths";
import { parseDbPath, resetSchemaSummariesForTests, runQueryData, savedDatabasesSection, schemaSummary, schemaText, truncationNote } from "./queryData";
import type { ConnSummary, DbSchemaReport } from "./dbCommands";
import { tempDir } from "$lib/testing/tempDir";
import { rangeAnswer } from "$features/project-context/testFiles";

type RangeArgs = { offset: number; length: number };
/** The disk as the shell's file service reads it: whole, or a slice with the file's size. */
const diskRead = ({ path, options }: { path: string; options?: RangeArgs }) => {
  if (!existsSync(path)) throw `No such file or directory: ${path}`;
  const bytes = readFileSync(path);
  return options ? rangeAnswer(bytes, options.offset, options.length) : Array.from(bytes);
};

vi.setConfig({ testTimeout: 30_000 });

const conn = (id: string, kind: ConnSummary["kind"] = "postgres"): ConnSummary => ({ id, kind, host: "h", port: 5432, database: "d", user: "u", tls: "verify" });
const tablesNamed = (...names: string[]): DbSchemaReport => ({
  tables: names.map((name) => ({ name, kind: "table", rows_estimate: null, columns: [] })),
  foreign_keys: [],
  truncated: false,
});

let shell: FakeShell;
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = installFakeShell({ append_park_event: () => null });
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
  setToolHomeForTests(null);
  resetSchemaSummariesForTests();
  vi.useRealTimers();
});

describe("database paths", () => {
  it.each<[string, ReturnType<typeof parseDbPath>]>([
    ["PG:Ventes", { id: "ventes", engine: "postgres" }],
    [" postgres:a_b-1 ", { id: "a_b-1", engine: "postgres" }],
    ["dbx:lake", { id: "lake", engine: "databricks" }],
    ["Databricks:LAKE", { id: "lake", engine: "databricks" }],
    ["postgres:a.b", null],
    ["mysql:x", null],
    ["postgres:", null],
    [`pg:${"a".repeat(41)}`, null],
    ["pg:ventes/x.csv", null],
  ])("%s", (path, expected) => expect(parseDbPath(path)).toEqual(expected));
});

describe("query_data on a saved database", () => {
  const run = (query: Record<string, unknown>, path = "pg:ventes") => runQueryData({ path, query }, { projectPath: "", root: "", convId: "c" });

  it("sends sql to db_select with the limit as maxRows and renders its rows", async () => {
    shell.on("db_select", () => ({ columns: ["n", "vip"], types: ["int4", "bool"], rows: [[1, true], [2, null]], truncated: true, max_rows: 2, ms: 7 }));
    const text = await run({ sql: "SELECT 1", limit: 2 }, "PG:Ventes");
    expect(shell.callsOf("db_select")[0]!.args).toEqual({ id: "ventes", sql: "SELECT 1", maxRows: 2 });
    expect(text).toBe(
      [
        "[query_data · postgres:ventes · 7 ms · 2 lignes retenues · 2 résultats]",
        "[tronqué à 2 lignes : agréger en SQL (GROUP BY) ou query.limit (≤ 2000)]",
        "| n | vip |",
        "|---|---|",
        "| 1 | true |",
        "| 2 | ∅ |",
      ].join("\n"),
    );
    await run({ sql: "SELECT 1" });
    expect(shell.callsOf("db_select")[1]!.args).toEqual({ id: "ventes", sql: "SELECT 1" });
  });

  it("tells cut cells from a reply cut at its 8 MiB or at its rows, and shows wide integers as sent", async () => {
    shell.on("db_select", () => ({ columns: ["id", "doc"], types: ["int8", "bytea"], rows: [["9007199254740993", "\\x00… [valeur coupée]"]], truncated: true, max_rows: 200, ms: 3 }));
    expect((await run({ sql: "SELECT id, doc FROM t" })).split("\n").slice(1)).toEqual([
      "[valeurs longues coupées à 64 Kio (« … [valeur coupée] ») : toutes les lignes sont là ; couper en SQL (left, substr) ou lire moins de colonnes]",
      "| id | doc |",
      "|---|---|",
      "| 9007199254740993 | \\x00… [valeur coupée] |",
    ]);
  });

  it.each<[string, Array<Array<string | number>>, number, string]>([
    ["rows past the cap", [[1], [2]], 2, "tronqué à 2 lignes : agréger"],
    ["a reply stopped at its 8 MiB", Array.from({ length: 130 }, () => ["x".repeat(65_000)]), 200, "tronqué à 130 lignes (réponse limitée à 8 Mio)"],
    ["cut cells near the 8 MiB", Array.from({ length: 130 }, () => ["x".repeat(65_000) + "… [valeur coupée]"]), 200, "tronqué à 130 lignes (réponse limitée à 8 Mio)"],
  ])("names %s", (_what, rows, maxRows, note) => {
    expect(truncationNote({ columns: ["v"], types: ["text"], rows, truncated: true, max_rows: maxRows, ms: 1 } as never, rows.length)).toContain(note);
  });

  it.each<[Record<string, unknown>, string | null]>([
    [{ sql: "  " }, null],
    [{ table: "x", limit: 5 }, null],
    [{ where: [["a", "=", 1]], sql: "" }, "postgres:ventes : écrire la requête en SQL dans query.sql (SELECT, lecture seule) ; champs non pris : where"],
  ])("%j lists the schema or asks for SQL", async (query, refusal) => {
    shell.on("db_schema", () => tablesNamed("public.t"));
    if (refusal) await expect(run(query)).rejects.toThrow(refusal);
    else expect((await run(query)).split("\n")[0]).toBe('<db_schema id="ventes">');
  });

  it("passes a command's failure on unchanged", async () => {
    shell.on("db_select", () => {
      throw "connexion « ventes » inconnue : l'enregistrer dans Réglages";
    });
    await expect(run({ sql: "SELECT 1" })).rejects.toThrow("connexion « ventes » inconnue : l'enregistrer dans Réglages");
  });
});

describe("schema texts", () => {
  const schema: DbSchemaReport = {
    tables: [
      { name: "public.customers", kind: "table", rows_estimate: 3, columns: [{ name: "id", data_type: "integer", nullable: false }, { name: "name", data_type: "text", nullable: false }] },
      { name: "public.vip", kind: "view", rows_estimate: null, columns: [{ name: "id", data_type: "integer", nullable: true }] },
    ],
    foreign_keys: [{ table: "sales.orders", column: "customer_id", ref_table: "public.customers", ref_column: "id" }],
    truncated: true,
  };

  it("lists tables, estimates, the cut and the relations", () => {
    expect(schemaText("lake", "databricks", schema).split("\n")).toEqual([
      '<db_schema id="lake">',
      "Entrepôt Databricks SQL (Spark SQL), lecture seule ; tables nommées catalogue.schéma.table. Requête : query_data({path: 'databricks:lake', query: {sql: 'SELECT …'}}) ; 200 lignes rendues (query.limit ≤ 2000) : agréger en SQL. Tout chiffre annoncé vient d'un résultat d'outil.",
      "Tables :",
      "- public.customers (table, ~3 lignes) : id integer, name text",
      "- public.vip (view) : id integer",
      "(liste tronquée à 200 tables)",
      "Relations :",
      "- sales.orders.customer_id → public.customers.id",
      "</db_schema>",
    ]);
    expect(schemaText("v", "postgres", { tables: [], foreign_keys: [], truncated: false }).split("\n")).toEqual([
      '<db_schema id="v">',
      "Base PostgreSQL, lecture seule. Requête : query_data({path: 'postgres:v', query: {sql: 'SELECT …'}}) ; 200 lignes rendues (query.limit ≤ 2000) : agréger en SQL. Tout chiffre annoncé vient d'un résultat d'outil.",
      "Tables :",
      "</db_schema>",
    ]);
  });

  it.each<[DbSchemaReport, string]>([
    [tablesNamed("a.x", "a.y", "b.z"), "a (x, y) ; b (z)"],
    [tablesNamed(...Array.from({ length: 9 }, (_v, i) => `s.t${i}`)), "s (t0, t1, t2, t3, t4, t5, t6, t7, +1)"],
    [tablesNamed(...Array.from({ length: 8 }, (_v, i) => `s${i}.t`)), "s0 (t) ; s1 (t) ; s2 (t) ; s3 (t) ; s4 (t) ; s5 (t) ; +2 schémas"],
    [{ ...tablesNamed("nu", "c.s.t"), truncated: true }, "nu ; c.s (t) ; …"],
  ])("summarises %#", (report, expected) => expect(schemaSummary(report)).toBe(expected));
});

describe("the saved-databases section", () => {
  it("is empty without connections or when the listing fails, and asks no schema", async () => {
    shell.on("db_test", () => ({ tested: null, connections: [], unreadable: [] }));
    expect(await savedDatabasesSection()).toBe("");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.on("db_test", () => {
      throw "store unreadable";
    });
    expect(await savedDatabasesSection()).toBe("");
    expect(warn).toHaveBeenCalledWith("[db] liste des bases illisible :", "store unreadable");
    expect(shell.callsOf("db_schema")).toHaveLength(0);
    warn.mockRestore();
  });

  it("comes after 3 s with a slow schema's bare line, and has its summary from the cache next time", async () => {
    vi.useFakeTimers();
    let now = 1_000_000;
    resetSchemaSummariesForTests(() => now);
    shell.on("db_test", () => ({ tested: null, connections: [conn("lent"), conn("vif", "databricks")], unreadable: [] }));
    shell.on("db_schema", ({ id }) =>
      id === "lent" ? new Promise((resolve) => setTimeout(() => resolve(tablesNamed("public.a")), 5000)) : tablesNamed("main.s.t"),
    );
    let section: string | null = null;
    void savedDatabasesSection().then((s) => (section = s));
    await vi.advanceTimersByTimeAsync(2999);
    expect(section).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(section).toBe(
      [
        "Bases enregistrées (lecture seule ; y chercher avant de dire une donnée introuvable) — query_data({path}) rend le schéma, puis query: {sql: 'SELECT …'} :",
        "- postgres:lent",
        "- databricks:vif : main.s (t)",
      ].join("\n"),
    );
    await vi.advanceTimersByTimeAsync(2000);
    now += 599_000;
    const again = savedDatabasesSection();
    await vi.advanceTimersByTimeAsync(0);
    expect((await again).split("\n").slice(1)).toEqual(["- postgres:lent : public (a)", "- databricks:vif : main.s (t)"]);
    expect(shell.callsOf("db_schema")).toHaveLength(2);
    // Ten minutes after the request, the summary is asked again.
    now += 1_000;
    void savedDatabasesSection();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("db_schema").length).toBeGreaterThan(2);
  });

  it("drops a failed summary from the cache and says so", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.on("db_test", () => ({ tested: null, connections: [conn("v")], unreadable: [] }));
    shell.on("db_schema", () => {
      throw "délai de 20 s dépassé";
    });
    expect((await savedDatabasesSection()).split("\n")[1]).toBe("- postgres:v");
    expect(warn).toHaveBeenCalledWith("[db] schéma de postgres:v illisible :", "délai de 20 s dépassé");
    await savedDatabasesSection();
    expect(shell.callsOf("db_schema")).toHaveLength(2);
    warn.mockRestore();
  });
});

describe("query_data on data files", () => {
  let home = "";
  let proj = "";
  beforeEach(() => {
    home = tempDir("zv-query-data-");
    proj = join(home, "proj");
    mkdirSync(join(proj, "data"), { recursive: true });
    writeFileSync(join(proj, "data", "ventes.csv"), "id,region,montant\n1,Nord,10\n2,Sud,5\n3,Nord,1\n");
    execFileSync("sqlite3", [join(proj, "crm.db")], {
      input: "CREATE TABLE a (id INTEGER PRIMARY KEY); CREATE TABLE b (id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id)); INSERT INTO a VALUES (1);",
    });
    setToolHomeForTests(home);
    // The tool reads through the scoped ranged read, here answering as for a granted folder.
    shell
      .on("plugin:fs|exists", ({ path }) => existsSync(path))
      .on("plugin:fs|read_file", diskRead)
      .on("read_file_scoped_range_b64", ({ targetPath, offset, length }) => rangeAnswer(readFileSync(String(targetPath)), offset, length));
  });
  const run = (path: string, query: unknown, projectPath = proj) => executeTool({ id: "1", name: "query_data", input: { path, query } }, { projectPath, convId: "c" });

  it("answers a computing query, the project's name repeated in the path", async () => {
    const r = await run("proj/data/ventes.csv", { group_by: ["region"], agg: ["sum:montant"], foo: 1 });
    expect(r.isError).toBe(false);
    expect(r.output.split("\n")).toEqual([
      "[champs ignorés : foo ; syntaxe : tool:query_data]",
      "[query_data · ventes.csv · 3 lignes retenues · 2 résultats]",
      "| region | sum(montant) |",
      "|---|---|",
      "| Nord | 11 |",
      "| Sud | 5 |",
    ]);
  });

  it("profiles a single-table file with a 10-row preview, and a many-table one without", async () => {
    const one = await run("data/ventes.csv", { table: "ventes", limit: 50 });
    expect(one.output).toMatch(/^<data_profile file="ventes\.csv"/);
    expect(one.output).toContain("\n\n[query_data · ventes.csv · 3 lignes retenues · 3 résultats]\n| ventes.csv.id | ventes.csv.region | ventes.csv.montant |");
    const many = await run("crm.db", {});
    expect(many.output).toMatch(/^<data_profile file="crm\.db"/);
    expect(many.output).not.toContain("[query_data ·");
  });

  it("computes calc alone without reading the path, and checks its arguments", async () => {
    const r = await run("absent.csv", { calc: { d: "3 - 1" }, table: "x" });
    expect(r.output).toBe("[query_data · calc · 0 lignes retenues · 1 résultats]\n| d |\n|---|\n| 2 |");
    expect(shell.callsOf("plugin:fs|read_file")).toHaveLength(0);
    expect(await run("  ", {})).toMatchObject({ isError: true, output: "path est requis : le fichier de données à interroger." });
    expect(await run("x.csv", "group_by")).toMatchObject({ isError: true, output: "query est requis ; syntaxe : tool:query_data (read_product_docs)." });
  });

  // The newest writes sit in the -wal log, not yet copied into the database file.
  function walSnapshot(dir: string): string {
    const live = join(tempDir("zv-query-wal-"), "live.db");
    mkdirSync(dir, { recursive: true });
    execFileSync("sqlite3", [live], {
      input: [
        "PRAGMA journal_mode=WAL;",
        "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);",
        "INSERT INTO t VALUES (1, 'ancien');",
        "PRAGMA wal_checkpoint(TRUNCATE);",
        "PRAGMA wal_autocheckpoint=0;",
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO t SELECT i, 'ligne ' || i FROM n;",
        "UPDATE t SET v = 'nouveau' WHERE id = 1;",
        "CREATE TABLE plus (x);",
        `.shell cp ${live} ${join(dir, "crm.db")} && cp ${live}-wal ${join(dir, "crm.db")}-wal`,
      ].join("\n"),
    });
    expect(existsSync(join(dir, "crm.db-wal"))).toBe(true);
    return join(dir, "crm.db");
  }
  const reference = (path: string, sql: string) => execFileSync("sqlite3", [path, sql]).toString().trim();

  it("reads the committed writes of a -wal log beside a SQLite file, as sqlite3 does", async () => {
    const db = walSnapshot(join(proj, "wal"));
    const r = await run("wal/crm.db", { table: "t", where: [["id", "=", 1]] });
    expect(r.isError).toBe(false);
    expect(r.output).toContain("| 1 | nouveau |");
    const count = await run("wal/crm.db", { table: "t", agg: ["count"] });
    expect(count.output).toContain(`| ${reference(db, "SELECT count(*) FROM t")} |`);
    expect(reference(db, "SELECT count(*) FROM t")).toBe("40");
    const profile = await executeTool({ id: "2", name: "read_file", input: { path: "wal/crm.db" } }, { projectPath: proj, convId: "c" });
    expect(profile.output).toContain("plus");
    expect(profile.output).toMatch(/\b40\b/);
  });

  it("reads the database alone, without a second consent, when its -wal log is absent or refused", async () => {
    const db = walSnapshot(join(home, "dehors"));
    const wal = readFileSync(`${db}-wal`);
    // Outside the project: the database itself is granted, its -wal is not.
    shell
      .on("plugin:fs|read_file", ({ path }) => {
        throw `forbidden path: ${path}`;
      })
      .on("read_file_scoped_range_b64", ({ targetPath, offset, length }) => {
        if (String(targetPath).endsWith("-wal")) throw { kind: "needs_consent", op: "read", path: targetPath };
        return rangeAnswer(readFileSync(String(targetPath)), offset, length);
      });
    const refused = await run(db, { table: "t", where: [["id", "=", 1]] });
    expect(refused).toMatchObject({ isError: false });
    expect(refused.output).toContain("| 1 | ancien |");
    const asked = shell.callsOf("read_file_scoped_range_b64").map((c) => (c.args as { targetPath?: string }).targetPath);
    expect([...new Set(asked)]).toEqual([db, `${db}-wal`, `${db}-journal`]);
    expect(shell.callsOf("fs_permissions_grant")).toHaveLength(0);
    // The refused log is named in the profile, not passed over in silence.
    const profile = await run(db, {});
    expect(profile.output).toContain("fichier « crm.db-wal » voisin non lu");

    // Twin: the same log once readable is read.
    shell.on("read_file_scoped_range_b64", ({ targetPath, offset, length }) => rangeAnswer(readFileSync(String(targetPath)), offset, length));
    expect((await run(db, { table: "t", where: [["id", "=", 1]] })).output).toContain("| 1 | nouveau |");

    rmSync(`${db}-wal`);
    expect((await run(db, { table: "t", where: [["id", "=", 1]] })).output).toContain("| 1 | ancien |");
    writeFileSync(`${db}-wal`, wal);
  });

  it("reads from the home folder without a project", async () => {
    writeFileSync(join(home, "stock.csv"), "n\n4\n");
    const r = await run("stock.csv", { agg: ["sum:n"] }, "");
    expect(r.output).toContain("| 4 |");
  });
});
