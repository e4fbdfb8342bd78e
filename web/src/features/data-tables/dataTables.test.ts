import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { ParquetWriter, parquetWriteBuffer } from "hyparquet-writer";
import { utf8Bytes, writeZip } from "$features/containers";
import { iwaStream, msg, ref } from "$features/containers/testing/iwaBuilder";
import {
  decodeText,
  profileColumn,
  profileDataFile,
  profileTable,
  readCsv,
  readNumbers,
  readOds,
  readParquet,
  readSqlite,
  readTables,
  renderFileProfile,
  serialToText,
  sniffDelimiter,
  textToSerial,
  type FileProfile,
} from "./index";
import { buildXlsx } from "./testing";
import { PROFILE_MAX_BYTES, PROFILE_MAX_COLUMNS } from "./limits";
import { profiledHead } from "./profileFile";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 60_000 });

function sqliteDb(sql: string, name = "t.db"): Uint8Array {
  const dir = tempDir("zv-sqlite-");
  const path = join(dir, name);
  execFileSync("sqlite3", [path], { input: sql });
  return new Uint8Array(readFileSync(path));
}

describe("delimited text", () => {
  it.each([
    ["a;b;c,d\n1;2;3", ";"],
    ["seul\n1", ","],
    ['"a;b",c\n1,2', ","],
    ["a\tb|c\n", "\t"],
    ["a|b|c\n", "|"],
  ])("sniffs %j as %j", (text, want) => {
    expect(sniffDelimiter(text)).toBe(want);
  });

  it("keeps quoted line breaks and doubled quotes, drops empty lines, pads and names columns, those past the header included", () => {
    const t = readCsv('id;"nom";\n1;"deux\nlignes";x;extra\n\n2;"dit ""oui""";\n', "dossier/f.csv");
    expect(t.name).toBe("f.csv");
    expect(t.columns).toEqual(["id", "nom", "col_3", "col_4"]);
    expect(t.rows).toEqual([
      ["1", "deux\nlignes", "x", "extra"],
      ["2", 'dit "oui"', null, null],
    ]);
    expect(t.typed).toBeUndefined();
  });

  it("decodes windows-1252 when the bytes are not UTF-8 and drops a BOM", () => {
    expect(decodeText(new Uint8Array([0x63, 0x61, 0x66, 0xe9]))).toBe("café");
    expect(decodeText(new Uint8Array([0xef, 0xbb, 0xbf, 0x61]))).toBe("a");
  });
});

describe("profiles of very wide or very large delimited files", () => {
  const encoder = new TextEncoder();

  it.each([
    {
      label: "1,000,000 columns",
      csv: () => Array.from({ length: 1_000_000 }, (_, i) => `c${i}`).join(",") + "\n" + "1,".repeat(999_999) + "1\n",
      note: `profil calculé sur les ${PROFILE_MAX_COLUMNS} premières colonnes sur 1000000`,
      columns: PROFILE_MAX_COLUMNS,
      head: false,
    },
    {
      label: "a 50 MB unclosed quote",
      csv: () => 'a,b\n1,"' + "x".repeat(50 * 1024 * 1024),
      note: "Profil calculé sur les 16 premiers Mo du fichier (50 Mo)",
      columns: 2,
      head: true,
    },
    {
      label: "a file larger than the byte bound, cut at a line break",
      csv: () => "n,texte\n" + `1,${"y".repeat(999)}\n`.repeat(Math.ceil(PROFILE_MAX_BYTES / 1000) + 10),
      note: "premiers Mo du fichier",
      columns: 2,
      head: true,
    },
  ])("reads a bounded part of $label and says so", async ({ csv, note, columns, head }) => {
    const r = await profileDataFile("/d/large.csv", encoder.encode(csv()));
    expect(r.text).toContain(note);
    expect(r.columns).toBe(columns);
    // Figures of a head are not the file's: the header names the rows they hold for. Every row
    // of a file read whole was counted, however few of its columns are shown.
    expect(r.text.split("\n")[1]).toMatch(
      head
        ? new RegExp(`^Contenu brut NON chargé : profil calculé par code sur les ${r.rows} premières lignes \\(partiel : début du fichier seulement, pas le fichier entier\\)\\. Compter, filtrer`)
        : /^Contenu brut NON chargé : profil calculé par code \(exact\)\. Compter, filtrer/,
    );
    expect(r.text.includes("(exact)")).toBe(!head);
    expect(r.text.length).toBeLessThan(200_000);
  });

  it("profiles a small file whole, without a note (the working twin)", async () => {
    const r = await profileDataFile("/d/petit.csv", utf8Bytes("a,b,c\n1,2,3\n4,5,6\n"));
    expect([r.rows, r.columns]).toEqual([2, 3]);
    expect(r.text).not.toContain("Profil calculé sur");
    expect(r.text.split("\n")[1]).toMatch(/^Contenu brut NON chargé : profil calculé par code \(exact\)\. Compter, filtrer/);
  });

  it.each([
    { label: "after a line break", text: "a\n" + "é\n".repeat(PROFILE_MAX_BYTES / 2), last: "\n" },
    { label: "before a split character when no line break is near", text: "a\n" + "é".repeat(PROFILE_MAX_BYTES), last: "é" },
  ])("cuts a file at the byte bound $label", ({ text, last }) => {
    const { head } = profiledHead(utf8Bytes(text));
    expect(head.length).toBeLessThanOrEqual(PROFILE_MAX_BYTES);
    expect(head.length).toBeGreaterThan(PROFILE_MAX_BYTES - 4);
    expect(new TextDecoder("utf-8", { fatal: true }).decode(head).at(-1)).toBe(last);
  });
});

describe("dates", () => {
  it.each([
    [45292, "2024-01-01"],
    [45292.5, "2024-01-01 12:00"],
    [45292 + 1 / 86400, "2024-01-01 00:00:01"],
  ])("serial %d reads %s", (serial, text) => {
    expect(serialToText(serial)).toBe(text);
  });

  it.each([
    ["2024-01-01", { serial: 45292, withTime: false }],
    ["2024-01-01T12:00", { serial: 45292.5, withTime: true }],
    ["2024-02-30", null],
    ["2024-01-01 24:00", null],
    ["01/01/2024", null],
  ])("text %s gives %j", (text, want) => {
    expect(textToSerial(text)).toEqual(want);
  });
});

describe("spreadsheets", () => {
  const styles = `<styleSheet><numFmts><numFmt numFmtId="164" formatCode="&quot;jour&quot; dd/mm"/><numFmt numFmtId="165" formatCode="0.00\\ &quot;h&quot;"/></numFmts>
    <cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>`;

  it("reads shared strings, date styles, formulas and typed cells in workbook order", async () => {
    const xlsx = await buildXlsx(
      [
        {
          name: "Ventes &amp; co",
          rows: `<row r="2"><c r="A2" t="s"><v>0</v></c><c r="C2" t="s"><v>1</v></c><c t="inlineStr"><is><t>Ok</t></is></c></row>
                 <row r="3"><c r="A3" s="1"><v>45292.5</v></c><c r="B3" s="2"><v>45292</v></c><c r="C3" s="3"><v>1.5</v></c><c r="D3" t="b"><v>1</v></c></row>
                 <row><c r="A4"><f>B3*2</f></c><c r="B4" t="str"><f>A1</f><v>x &amp; y</v></c></row>
                 <row r="6"><c r="A6"><v></v></c></row>`,
        },
        { name: "Deux", rows: `<row r="1"><c r="A1" t="s"><v>2</v></c></row>` },
      ],
      { shared: ["Date", "Montant", "seul"], styles },
    );
    const [t, second] = await readTables("c.xlsx", xlsx);
    expect(t!.name).toBe("Ventes & co");
    expect(t!.columns).toEqual(["Date", "col_2", "Montant", "Ok"]);
    expect(t!.rows).toEqual([
      ["2024-01-01 12:00", "2024-01-01", 1.5, true],
      ["=B3*2 (non calculée : aucune valeur enregistrée dans le fichier)", "x & y", null, null],
    ]);
    expect(t!.formulas?.[1]?.slice(0, 2)).toEqual([{ text: "B3*2", row: 4 }, { text: "A1", row: 4 }]);
    expect(t!.typed).toBe(true);
    expect(second!.columns).toEqual(["seul"]);
  });

  it("refuses a workbook without sheets", async () => {
    await expect(readTables("v.xlsx", await buildXlsx([]))).rejects.toThrow("XLSX illisible : aucune feuille trouvée");
  });

  it("reads OpenDocument sheets with repeated cells and rows", async () => {
    const content = `<office:document-content><office:body><office:spreadsheet>
      <table:table table:name="Stock"><table:table-row><table:table-cell><text:p>article</text:p></table:table-cell><table:table-cell table:number-columns-repeated="2"><text:p>qté</text:p></table:table-cell></table:table-row>
      <table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="float" office:value="3"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/><table:table-cell office:value-type="date" office:date-value="2024-05-01"/><table:table-cell table:number-columns-repeated="16000"/></table:table-row>
      <table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
      </table:table></office:spreadsheet></office:body></office:document-content>`;
    const ods = await writeZip([{ name: "content.xml", data: utf8Bytes(content) }]);
    const [t] = await readOds(ods);
    expect(t!.columns).toEqual(["article", "qté", "qté"]);
    expect(t!.rows).toEqual([
      [3, true, "2024-05-01"],
      [3, true, "2024-05-01"],
    ]);
    await expect(readOds(await writeZip([{ name: "x", data: new Uint8Array(1) }]))).rejects.toThrow("ODS illisible : content.xml absent");
  });

  it("reads a Numbers table from its tiles, strings and decimals", async () => {
    const cell = (type: number, flags: number, payload: number[]) => [5, type, 0, 0, 0, 0, 0, 0, flags, 0, 0, 0, ...payload];
    const f64 = (v: number) => [...new Uint8Array(new Float64Array([v]).buffer)];
    const u32 = (v: number) => [v & 0xff, (v >> 8) & 0xff, 0, 0];
    // decimal128 of 125 × 10^-2.
    const dec = new Array(16).fill(0);
    dec[0] = 125;
    const e = 6176 - 2;
    dec[14] = (e & 0x7f) << 1;
    dec[15] = e >> 7;
    const rows = [
      [cell(3, 8, u32(1)), cell(3, 8, u32(2))],
      [cell(2, 1, dec), cell(6, 2, f64(1))],
      [cell(5, 4, f64(86400)), cell(7, 2, f64(-3725))],
    ];
    const tileRows = rows.map((cells, r) => {
      const offsets: number[] = [];
      const data: number[] = [];
      for (const c of cells) {
        offsets.push(data.length & 0xff, data.length >> 8);
        data.push(...c);
      }
      return msg({ 1: r, 6: new Uint8Array(data), 7: new Uint8Array(offsets) });
    });
    const stream = iwaStream([
      { id: 1, payloads: [{ type: 1, body: msg({ 1: [ref(2)] }) }] },
      { id: 2, payloads: [{ type: 2, body: msg({ 1: "Feuille 1", 2: [ref(3)] }) }] },
      { id: 3, payloads: [{ type: 6000, body: msg({ 2: ref(4) }) }] },
      { id: 4, payloads: [{ type: 6001, body: msg({ 6: 3, 7: 2, 8: "Tableau 1", 4: msg({ 4: ref(5), 3: msg({ 1: [msg({ 1: 0, 2: ref(6) })] }) }) }) }] },
      { id: 5, payloads: [{ type: 6005, body: msg({ 3: [msg({ 1: 1, 3: "nom" }), msg({ 1: 2, 3: "valeur" })] }) }] },
      { id: 6, payloads: [{ type: 6002, body: msg({ 5: tileRows, 7: 1 }) }] },
    ]);
    const [t] = await readNumbers(await writeZip([{ name: "Index/Tables/DataList.iwa", data: stream }]));
    expect(t!.name).toBe("Feuille 1 › Tableau 1");
    expect(t!.columns).toEqual(["nom", "valeur"]);
    expect(t!.rows).toEqual([
      [1.25, true],
      ["2001-01-02", "-1:02:05"],
    ]);
  });
});

describe("Parquet", () => {
  const columnData = [
    { name: "ville", data: ["Lyon", "Nice", null], type: "STRING" as const },
    { name: "n", data: [1n, 9007199254740993n, -2n], type: "INT64" as const },
    { name: "ok", data: [true, false, true], type: "BOOLEAN" as const },
  ];
  const zstd = (input: Uint8Array) => new Uint8Array(execFileSync("zstd", ["-q", "-c"], { input }));

  it.each([
    ["SNAPPY", {}],
    ["ZSTD", { compressors: { ZSTD: zstd } }],
    ["UNCOMPRESSED", {}],
  ])("reads %s files with big integers as text", async (codec, extra) => {
    const file = new Uint8Array(parquetWriteBuffer({ columnData, codec: codec as "SNAPPY", rowGroupSize: 2, ...extra }));
    const { table, notes } = await readParquet(file, "f.parquet");
    expect(table.columns).toEqual(["ville", "n", "ok"]);
    expect(table.rows).toEqual([
      ["Lyon", 1, 1],
      ["Nice", "9007199254740993", 0],
      [null, -2, 1],
    ]);
    expect(notes).toEqual([`Parquet : 2 groupes de lignes, compression ${codec}`]);
  });

  it.each([
    { label: "a header claiming 1.15e18 rows", claimed: 1152921504606846976n, note: "f.parquet : l'en-tête annonce 1152921504606846976 lignes, les groupes de lignes en comptent 3 (nombre retenu)" },
    { label: "a header claiming 0 rows", claimed: 0n, note: "f.parquet : l'en-tête annonce 0 lignes, les groupes de lignes en comptent 3 (nombre retenu)" },
    { label: "a true header (the working twin)", claimed: null, note: null },
  ])("counts the rows of the row groups under $label", async ({ claimed, note }) => {
    const finish = ParquetWriter.prototype.finish;
    const file = (() => {
      if (claimed === null) return new Uint8Array(parquetWriteBuffer({ columnData, rowGroupSize: 2 }));
      ParquetWriter.prototype.finish = function (this: ParquetWriter & { num_rows: bigint }) {
        this.num_rows = claimed;
        return finish.call(this);
      };
      try {
        return new Uint8Array(parquetWriteBuffer({ columnData, rowGroupSize: 2 }));
      } finally {
        ParquetWriter.prototype.finish = finish;
      }
    })();
    const { table, notes } = await readParquet(file, "f.parquet", 200_000);
    expect([table.rows.length, table.rowCount]).toEqual([3, 3]);
    expect(notes[1] ?? null).toBe(note);
    const profile = await profileDataFile("/d/f.parquet", file);
    expect(profile.rows).toBe(3);
  });

  it("cuts at the row limit with its note and refuses GZIP", async () => {
    const file = new Uint8Array(parquetWriteBuffer({ columnData }));
    const { table, notes } = await readParquet(file, "f.parquet", 2);
    expect([table.rows.length, table.rowCount]).toEqual([2, 3]);
    expect(notes[1]).toBe("f.parquet : profil calculé sur les 2 premières lignes");
    const gz = new Uint8Array(parquetWriteBuffer({ columnData, codec: "GZIP", compressors: { GZIP: (b: Uint8Array) => new Uint8Array(gzipSync(b)) } }));
    await expect(readParquet(gz, "g.parquet")).rejects.toThrow("compression Parquet GZIP non gérée (gérées : snappy, zstd, aucune)");
  });

  it.each([
    ["its footer cut off", (f: Uint8Array) => f.subarray(0, f.length - 10), "Parquet illisible : marque « PAR1 » absente en tête ou en fin de fichier (fichier tronqué ou d'un autre format)"],
    [
      "its footer's metadata overwritten",
      (f: Uint8Array) => {
        const out = f.slice();
        const len = new DataView(out.buffer).getUint32(out.length - 8, true);
        out.fill(0xff, out.length - 8 - len, out.length - 8);
        return out;
      },
      "Parquet illisible : métadonnées du pied de fichier corrompues ou d'une version non gérée",
    ],
  ])("a file with %s fails in French, naming what failed", async (_label, damage, message) => {
    const good = new Uint8Array(parquetWriteBuffer({ columnData }));
    expect((await readParquet(good, "f.parquet")).table.rows).toHaveLength(3);
    await expect(readParquet(damage(good), "f.parquet")).rejects.toThrow(message);
  });
});

describe("SQLite read natively", () => {
  it("reads tables, WITHOUT ROWID ones included, defaults of added columns, rowid aliases, overflow rows, keys and views", () => {
    const long = "x".repeat(9000);
    const db = sqliteDb(`
      PRAGMA page_size=1024;
      CREATE TABLE client (id INTEGER PRIMARY KEY, nom TEXT NOT NULL, note REAL);
      INSERT INTO client(nom, note) VALUES ('Ana', 1.5), ('Bob', NULL);
      ALTER TABLE client ADD COLUMN pays TEXT DEFAULT 'FR';
      INSERT INTO client(nom, pays) VALUES ('Cy', 'BE');
      CREATE TABLE facture ("n°" INTEGER, client_id INTEGER REFERENCES client(id), corps BLOB, texte TEXT, FOREIGN KEY (n°) REFERENCES autre);
      INSERT INTO facture VALUES (1, 1, x'0102', '${long}');
      CREATE TABLE kv (k TEXT PRIMARY KEY, v) WITHOUT ROWID;
      CREATE VIEW v_client AS SELECT nom FROM client;
    `);
    const file = readSqlite(db);
    expect(file.tables.map((t) => t.name)).toEqual(["client", "facture", "kv"]);
    expect(file.views).toEqual(["v_client"]);
    expect(file.warnings).toEqual([]);
    const [client, facture] = file.tables;
    expect(client!.rowidAlias).toBe(0);
    expect([...file.rows(client!)]).toEqual([
      [1, "Ana", 1.5, "FR"],
      [2, "Bob", null, "FR"],
      [3, "Cy", null, "BE"],
    ]);
    expect(facture!.foreignKeys).toEqual([
      { from: "client_id", table: "client", to: "id" },
      { from: "n°", table: "autre", to: "rowid" },
    ]);
    const [row] = [...file.rows(facture!)];
    expect(row!.slice(0, 3)).toEqual([1, 1, "[blob 2 o]"]);
    expect(row![3]).toBe(long);
  });

  it("warns about WAL and refuses UTF-16 and foreign files", () => {
    const wal = sqliteDb("PRAGMA journal_mode=WAL; CREATE TABLE a(x);");
    expect(readSqlite(wal, { wal: utf8Bytes("pas un journal WAL".padEnd(64)), name: "v.db" }).warnings[0]).toBe(
      "base en mode WAL : le fichier « v.db-wal » voisin est illisible (en-tête ou somme de contrôle invalide) : ses écritures ne sont pas lues",
    );
    // No log beside it: nothing unread to warn about.
    expect(readSqlite(wal).warnings).toEqual([]);
    expect(() => readSqlite(sqliteDb("PRAGMA encoding='UTF-16le'; CREATE TABLE a(x);"))).toThrow(
      "base encodée en UTF-16 : non lue par le lecteur natif (UTF-8 seulement)",
    );
    expect(() => readSqlite(utf8Bytes("SQLite format 2".padEnd(120)))).toThrow("fichier non SQLite (en-tête « SQLite format 3 » absent)");
  });

  it("fails quickly on a b-tree that points back to itself and on a truncated file", () => {
    const rows = Array.from({ length: 400 }, (_v, i) => `(${i}, '${"r".repeat(40)}')`).join(",");
    const db = sqliteDb(`PRAGMA page_size=512; CREATE TABLE t(a, b); INSERT INTO t VALUES ${rows};`);
    const file = readSqlite(db);
    const root = file.tables[0]!.root;
    const at = (root - 1) * 512;
    expect(db[at]).toBe(5);
    const looped = db.slice();
    // The right-most child of the interior root becomes the root itself.
    new DataView(looped.buffer).setUint32(at + 8, root);
    const again = readSqlite(looped);
    expect(() => [...again.rows(again.tables[0]!)]).toThrow(`page ${root} : rencontrée deux fois, base SQLite corrompue (boucle de pages)`);
    const cut = readSqlite(db.subarray(0, at + 512));
    expect(() => [...cut.rows(cut.tables[0]!)]).toThrow(/hors du fichier \(base tronquée \?\)/);
  });
});

describe("column profile", () => {
  it.each([
    ["French decimals", ["1,5", "2,25", "3"], false, { type: "décimal", min: "1.5", max: "3", flags: ["CLE_DOUBLONS", "VIRGULE_DECIMALE"].filter((f) => f !== "CLE_DOUBLONS") }],
    ["numbers kept as text in a typed table", ["12", "13"], true, { type: "entier", flags: ["CLE", "NOMBRE_EN_TEXTE"] }],
    ["dates", ["2024-01-03", "01/02/2024", "2024-01-01", "na"], false, { type: "date", min: "01/02/2024", max: "2024-01-03", flags: [] }],
    ["a constant", ["oui", "oui", "oui"], false, { type: "booléen", flags: ["CONSTANTE"] }],
    ["an empty column", [null, "N/A", " - "], false, { type: "vide", flags: ["VIDE", "CONSTANTE"].filter((f) => f === "VIDE") }],
    // 1,234 reads 1.234 in French and 1234 in English: kept as written, never turned into 1.234.
    ["only thousands-like comma numbers", ["1,234", "5,678", "12,500"], false, { type: "texte", flags: ["CLE"] }],
    ["thousands-like numbers beside a plain decimal comma", ["1,234", "2,5", "3"], false, { type: "décimal", min: "1.234", max: "3", flags: ["VIRGULE_DECIMALE"] }],
  ])("profiles %s", (_l, values, typed, want) => {
    const p = profileColumn("c", values, typed);
    expect(p).toMatchObject(want);
    if (want.type === "texte") expect([p.min, p.max]).toEqual([undefined, undefined]);
  });

  it("flags a key with repeats and orders ties the French way", () => {
    const values = [...Array.from({ length: 95 }, (_v, i) => `C${i}`), "C1", "C2", "C3", "C4", "C5"];
    const p = profileColumn("client_id", values, false);
    expect(p.flags).toContain("CLE_DOUBLONS");
    expect(p.repeats).toBe(5);
    const ties = profileColumn("ville", ["Zoé", "élan", "Eve", "zèbre", "abc", "abc"], false);
    expect(ties.top.map((t) => t.value)).toEqual(["abc", "élan", "Eve", "zèbre", "Zoé"]);
  });

  it("counts duplicate rows and keeps the read rows apart from the full count", () => {
    const p = profileTable({ name: "t", columns: ["a", "b"], rows: [["1", "x"], ["1", "x"], ["2", null]], rowCount: 10 });
    expect([p.duplicateRows, p.rowCount, p.rowsRead]).toEqual([1, 10, 3]);
    expect(p.columns[1]!.naShare).toBeCloseTo(1 / 3);
  });
});

describe("profile rendering", () => {
  it("renders the wrapper, the warnings and the table rows", async () => {
    const csv = ["client_id;montant;ville", ...Array.from({ length: 20 }, (_v, i) => `${i % 19};${i},5;V${i}`)].join("\n");
    const r = await profileDataFile("/d/ventes.csv", utf8Bytes(csv));
    expect(r.text.split("\n").slice(0, 2)).toEqual([
      '<data_profile file="ventes.csv" path="/d/ventes.csv">',
      expect.stringMatching(/^Contenu brut NON chargé : profil calculé par code \(exact\)\. Compter, filtrer/),
    ]);
    expect(r.text).toContain("## ventes.csv — 20 lignes × 3 colonnes");
    expect(r.text).toContain("⚠ client_id : 1 lignes en trop pour 19 valeurs ; une ligne par client_id : distinct_by: ['client_id'].");
    expect(r.text).toContain("| colonne | type | NA % | distinctes | min … max | top 5 (effectif) | drapeaux |");
    expect(r.text).toContain("| montant | décimal | - | 20 | 0.5 … 19.5 | 0,5 (1) · 1,5 (1) · 10,5 (1) · 11,5 (1) · 12,5 (1) | CLE_DOUBLONS VIRGULE_DECIMALE |".replace(" CLE_DOUBLONS", ""));
    expect(r.text).toContain("| ville | texte | - | 20 |  | V0 (1) · V1 (1) | CLE |");
    expect(r.text.endsWith("</data_profile>")).toBe(true);
    expect([r.rows, r.columns, r.tables, r.tokens]).toEqual([20, 3, 1, Math.ceil(r.text.length / 3.5)]);
  });

  it("falls to smaller tiers, then lists flagged columns first and names the rest", () => {
    const columns = Array.from({ length: 400 }, (_v, i) => ({
      name: `colonne_assez_longue_${i}`,
      type: "texte" as const,
      naShare: 0.5,
      distinct: 7,
      top: [{ value: "valeur assez longue pour peser", count: 3 }],
      flags: i === 150 ? ["QUASI_VIDE"] : [],
    }));
    const profile: FileProfile = { fileName: "large.csv", path: "large.csv", tables: [{ name: "t", rowCount: 9, columns, duplicateRows: 0 }], skippedTables: ["x"] };
    const text = renderFileProfile(profile);
    expect(Math.ceil(text.length / 3.5)).toBeLessThanOrEqual(4000);
    expect(text).toContain("| colonne | type | NA % | distinctes | min … max | | drapeaux |");
    expect(text).toContain("| colonne_assez_longue_150 |");
    expect(text).toMatch(/\n\d+ colonnes non détaillées \(budget\) : colonne_assez_longue_\d+, /);
    expect(text).toContain("Tables non profilées : x");
    const five = Array.from({ length: 5 }, (_v, i) => ({ value: `valeur assez longue numéro ${i}`, count: 3 }));
    const wide = columns.slice(0, 80).map((c) => ({ ...c, top: five }));
    const fewer = renderFileProfile({ ...profile, tables: [{ ...profile.tables[0]!, columns: wide }] });
    expect(fewer).toContain("| top 3 (effectif) |");
  });

  it("profiles a SQLite file with relations, cut notes and views", async () => {
    const db = sqliteDb(`CREATE TABLE a(id INTEGER PRIMARY KEY, b_id REFERENCES b(id)); CREATE TABLE b(id INTEGER PRIMARY KEY); INSERT INTO a VALUES (1, 1); CREATE VIEW w AS SELECT 1;`);
    const r = await profileDataFile("/x/base.sqlite", db);
    expect(r.text).toContain("Relations (clés étrangères déclarées) : a.b_id → b.id\n\n");
    expect(r.text).toContain("Vues (non profilées) : w\n\n");
    expect(r.tables).toBe(2);
  });
});
