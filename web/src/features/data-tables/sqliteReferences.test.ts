// The page's SQLite reader against `sqlite3 -json`, on files the sqlite3 CLI and Python make here.
import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { readSqlite, type SqliteFile } from "./index";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 120_000 });

type Row = Record<string, unknown>;

/** What sqlite3 answers, on a copy so that its checkpoint never touches our input. */
function referenceQuery(dbPath: string, sql: string): Row[] {
  const copy = join(tempDir("zv-sqlref-copy-"), "copy.db");
  copyFileSync(dbPath, copy);
  for (const side of ["-wal", "-journal"]) if (existsSync(`${dbPath}${side}`)) copyFileSync(`${dbPath}${side}`, `${copy}${side}`);
  const json = execFileSync("sqlite3", ["-json", copy, sql]).toString("utf8").trim();
  return json ? (JSON.parse(json) as Row[]) : [];
}

function reference(dbPath: string, tables: string[]): Record<string, Row[]> {
  return Object.fromEntries(tables.map((t) => [t, referenceQuery(dbPath, `SELECT * FROM "${t}"`)]));
}

const referenceTables = (dbPath: string): string[] =>
  referenceQuery(dbPath, "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite_%'").map((r) => String(r.name));

function ours(file: SqliteFile): Record<string, Row[]> {
  const out: Record<string, Row[]> = {};
  for (const t of file.tables) out[t.name] = [...file.rows(t)].map((r) => Object.fromEntries(t.columns.map((c, i) => [c.name, r[i]])));
  return out;
}

function cliDb(sql: string): string {
  const path = join(tempDir("zv-sqlref-"), "t.db");
  execFileSync("sqlite3", [path], { input: sql });
  return path;
}

const rows = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join(",");

describe("SQLite files read as sqlite3 reads them", () => {
  it.each([
    [
      "rowid tables: aliases, added columns, overflow text, negative and float values",
      `PRAGMA page_size=512;
       CREATE TABLE client (id INTEGER PRIMARY KEY, nom TEXT, note REAL);
       INSERT INTO client(nom, note) VALUES ${rows(300, (i) => `('n${i}', ${i - 150}.5)`)};
       ALTER TABLE client ADD COLUMN pays TEXT DEFAULT 'FR';
       INSERT INTO client(nom, pays) VALUES ('${"long".repeat(800)}', 'BE');`,
    ],
    [
      "WITHOUT ROWID with STRICT, a comment after it, and a key out of declaration order",
      `PRAGMA page_size=512;
       CREATE TABLE kv(k TEXT PRIMARY KEY, v INT) WITHOUT ROWID, STRICT;
       CREATE TABLE c(a INT, b TEXT, c TEXT, PRIMARY KEY (b, a)) WITHOUT ROWID -- clé composée
       ;
       INSERT INTO kv VALUES ${rows(1500, (i) => `('clé${String(i).padStart(5, "0")}', ${i})`)};
       INSERT INTO c VALUES ${rows(400, (i) => `(${i}, 'b${i % 7}', '${"z".repeat(i % 3 === 0 ? 600 : 5)}')`)};`,
    ],
    [
      "a WITHOUT ROWID table whose keys overflow their pages",
      `PRAGMA page_size=1024;
       CREATE TABLE big(k TEXT PRIMARY KEY, n INT) WITHOUT ROWID;
       INSERT INTO big VALUES ${rows(60, (i) => `('${String(i).padStart(3, "0")}${"k".repeat(3000)}', ${i})`)};`,
    ],
    [
      "generated STORED columns between ordinary ones",
      `CREATE TABLE g(a INT, s INT GENERATED ALWAYS AS (a * 10) STORED, b TEXT, t AS (b || '!') STORED);
       INSERT INTO g(a, b) VALUES (1, 'x'), (2, 'y');`,
    ],
  ])("%s", (_label, sql) => {
    const path = cliDb(sql);
    const file = readSqlite(new Uint8Array(readFileSync(path)));
    const got = ours(file);
    expect(got).toEqual(reference(path, Object.keys(got)));
    expect(file.warnings).toEqual([]);
  });

  it("generated VIRTUAL columns: the stored ones keep their place, the virtual ones show empty with a note", () => {
    const path = cliDb(`CREATE TABLE v(a INT, b INT GENERATED ALWAYS AS (a + 1) VIRTUAL, c INT, d AS (a * 2));
      INSERT INTO v(a, c) VALUES (1, 3), (5, 7);`);
    const file = readSqlite(new Uint8Array(readFileSync(path)));
    const expected = reference(path, ["v"]);
    // Listed disagreement: VIRTUAL values are computed by sqlite3 from the expression; the
    // page's reader has no expression engine and shows them empty, saying so.
    for (const r of expected.v!) r.b = r.d = null;
    expect(ours(file)).toEqual(expected);
    expect(file.warnings).toEqual(["colonnes générées VIRTUAL, calculées à la lecture et non stockées dans le fichier : affichées vides (v.b, v.d)"]);
  });

  it("a table made by Python, whose schema row sqlite3 wrote without our help", () => {
    const path = join(tempDir("zv-sqlref-py-"), "p.sqlite");
    execFileSync("python3", [
      "-c",
      `import sqlite3,sys
c=sqlite3.connect(sys.argv[1])
c.execute('CREATE TABLE "mesures été"("n°" INTEGER PRIMARY KEY, [valeur] REAL, \`unité\` TEXT, ok BOOLEAN)')
c.executemany('INSERT INTO "mesures été" VALUES (?,?,?,?)', [(i, i/7, 'kg' if i % 2 else None, i % 3 == 0) for i in range(1, 2001)])
c.commit()`,
      path,
    ]);
    const got = ours(readSqlite(new Uint8Array(readFileSync(path))));
    expect(got).toEqual(reference(path, ["mesures été"]));
  });
});

describe("a database whose newest writes sit in its -wal log", () => {
  /** 100 rows checkpointed, then 50 more, a changed value and a new table left in the log. */
  function walSnapshot(): string {
    const dir = tempDir("zv-sqlref-wal-");
    execFileSync("python3", [
      "-c",
      `import sqlite3,sys,shutil
c=sqlite3.connect(sys.argv[1]+"/live.db", isolation_level=None)
c.execute("PRAGMA journal_mode=WAL"); c.execute("PRAGMA wal_autocheckpoint=0")
c.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)")
c.executemany("INSERT INTO t(v) VALUES (?)", [("ancien",)] * 100)
c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
c.execute("BEGIN"); c.executemany("INSERT INTO t(v) VALUES (?)", [("nouveau",)] * 50); c.execute("COMMIT")
c.execute("UPDATE t SET v='modifié' WHERE id=1")
c.execute("CREATE TABLE plus(x)"); c.execute("INSERT INTO plus VALUES (42)")
shutil.copy(sys.argv[1]+"/live.db", sys.argv[1]+"/t.db"); shutil.copy(sys.argv[1]+"/live.db-wal", sys.argv[1]+"/t.db-wal")
c.close()`,
      dir,
    ]);
    return join(dir, "t.db");
  }

  it("reads the committed frames as sqlite3 does: new rows, the new value and the new table", () => {
    const path = walSnapshot();
    const db = new Uint8Array(readFileSync(path));
    const wal = new Uint8Array(readFileSync(`${path}-wal`));
    const file = readSqlite(db, { wal });
    const got = ours(file);
    expect(Object.keys(got)).toEqual(["t", "plus"]);
    expect(got.t).toHaveLength(150);
    expect(got.t![0]).toEqual({ id: 1, v: "modifié" });
    expect(got).toEqual(reference(path, ["t", "plus"]));
    expect(file.warnings).toEqual([]);
  });

  it("a log whose header is damaged: the checkpointed state, and the warning names that log", () => {
    const path = walSnapshot();
    const wal = new Uint8Array(readFileSync(`${path}-wal`));
    wal[3] = wal[3]! ^ 0xff;
    const file = readSqlite(new Uint8Array(readFileSync(path)), { wal, name: "t.db" });
    const got = ours(file);
    expect(got.t).toHaveLength(100);
    expect(got.t![0]).toEqual({ id: 1, v: "ancien" });
    expect(file.warnings).toEqual(["base en mode WAL : le fichier « t.db-wal » voisin est illisible (en-tête ou somme de contrôle invalide) : ses écritures ne sont pas lues"]);
  });

  it("a WAL database whose log is gone reads as sqlite3 does, with no warning of a log that is not there", () => {
    const path = walSnapshot();
    rmSync(`${path}-wal`);
    const file = readSqlite(new Uint8Array(readFileSync(path)));
    expect(ours(file)).toEqual(reference(path, referenceTables(path)));
    expect(file.warnings).toEqual([]);
  });

  it("a log whose last transaction is damaged: the transactions before it still read, as in sqlite3", () => {
    const path = walSnapshot();
    const wal = readFileSync(`${path}-wal`);
    // The last frame ends the last transaction (the new table's row); flip a byte of its page.
    const frame = 24 + 4096;
    const last = wal.length - frame;
    expect((last - 32) % frame).toBe(0);
    wal[last + 24 + 100] = wal[last + 24 + 100]! ^ 0xff;
    writeFileSync(`${path}-wal`, wal);
    const got = ours(readSqlite(new Uint8Array(readFileSync(path)), { wal: new Uint8Array(wal) }));
    const tables = referenceTables(path);
    expect(Object.keys(got)).toEqual(tables);
    expect(got).toEqual(reference(path, tables));
    expect(got.t).toHaveLength(150);
  });
});

describe("a database whose writer was killed mid-transaction, leaving its hot -journal", () => {
  /** 3,000 committed cells, then an update of all of them spilled to the file, and the writer killed. */
  function hotJournal(mode: string): string {
    const dir = tempDir("zv-sqlref-hot-");
    execFileSync("python3", [
      "-c",
      `import sqlite3,sys,os
c=sqlite3.connect(sys.argv[1]+"/t.db", isolation_level=None)
c.execute("PRAGMA journal_mode=${mode}")
c.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c REAL)")
c.execute("BEGIN"); c.executemany("INSERT INTO t(a,b,c) VALUES (?,?,?)", [("validé %d" % i, i, i / 4) for i in range(1000)]); c.execute("COMMIT")
c.execute("PRAGMA cache_size=2")
c.execute("BEGIN")
c.execute("UPDATE t SET a='non validé', b=-b, c=0")
c.execute("INSERT INTO t(a) SELECT 'ajout non validé' FROM t")
c.execute("CREATE TABLE fantome(x)")
os._exit(0)`,
      dir,
    ]);
    return join(dir, "t.db");
  }

  it.each(["DELETE", "PERSIST", "TRUNCATE"])("journal_mode=%s: rolled back as sqlite3 rolls it back, and said", (mode) => {
    const path = hotJournal(mode);
    const db = new Uint8Array(readFileSync(path));
    const journal = new Uint8Array(readFileSync(`${path}-journal`));
    expect(journal.length).toBeGreaterThan(0);
    // Read alone, the file holds the uncommitted values: the cause of the fault.
    expect(ours(readSqlite(db)).t!.filter((r) => r.a === "non validé").length).toBeGreaterThan(500);
    const file = readSqlite(db, { journal, name: "t.db" });
    const got = ours(file);
    const tables = referenceTables(path);
    expect(tables).toEqual(["t"]);
    expect(Object.keys(got)).toEqual(tables);
    expect(got).toEqual(reference(path, tables));
    expect(got.t).toHaveLength(1000);
    expect(got.t![7]).toEqual({ id: 8, a: "validé 7", b: 7, c: 1.75 });
    expect(file.warnings).toEqual([
      "transaction inachevée (journal « t.db-journal » voisin) annulée comme le fait SQLite : les valeurs lues sont celles de la dernière validation",
    ]);
  });

  it("a journal left by a finished transaction (PERSIST zeroes its header) changes nothing, as in sqlite3", () => {
    const dir = tempDir("zv-sqlref-cold-");
    execFileSync("python3", [
      "-c",
      `import sqlite3,sys
c=sqlite3.connect(sys.argv[1]+"/t.db", isolation_level=None)
c.execute("PRAGMA journal_mode=PERSIST")
c.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT)")
c.execute("BEGIN"); c.executemany("INSERT INTO t(a) VALUES (?)", [("v%d" % i,) for i in range(500)]); c.execute("COMMIT")
c.execute("BEGIN"); c.execute("UPDATE t SET a='après'"); c.execute("COMMIT")
c.close()`,
      dir,
    ]);
    const path = join(dir, "t.db");
    const journal = new Uint8Array(readFileSync(`${path}-journal`));
    expect(journal.length).toBeGreaterThan(0);
    const file = readSqlite(new Uint8Array(readFileSync(path)), { journal, name: "t.db" });
    expect(ours(file)).toEqual(reference(path, ["t"]));
    expect(ours(file).t![0]).toEqual({ id: 1, a: "après" });
    expect(file.warnings).toEqual([]);
  });
});
