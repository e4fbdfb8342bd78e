// SQLite files read page by page, without a database engine: the schema, then each table's
// b-tree, its records and their overflow chains. Every walk keeps the pages it met, so a file
// whose pages point back at each other fails as corrupted instead of looping.
import type { Cell } from "./types";

export interface SqliteColumn {
  name: string;
  declType: string;
  dflt: Cell;
  /** A generated column: "stored" ones sit in the record, "virtual" ones are computed on reading. */
  generated?: "virtual" | "stored";
}

export interface SqliteForeignKey {
  from: string;
  table: string;
  to: string;
}

export interface SqliteTable {
  name: string;
  root: number;
  columns: SqliteColumn[];
  foreignKeys: SqliteForeignKey[];
  rowidAlias: number;
  /** The primary key's columns, in key order. */
  primaryKey: string[];
  /** Stored in an index b-tree, keyed by the primary key (a WITHOUT ROWID table). */
  withoutRowid?: boolean;
}

export interface SqliteFile {
  tables: SqliteTable[];
  views: string[];
  warnings: string[];
  /** The rows of a table, read lazily in rowid order. */
  rows(table: SqliteTable): Generator<Cell[]>;
}

const HEADER = "SQLite format 3\0";
const SAFE = BigInt(Number.MAX_SAFE_INTEGER);
const corrupt = (n: number) => new Error(`page ${n} : rencontrée deux fois, base SQLite corrompue (boucle de pages)`);

/** A page's bytes: in the database file, or in the write-ahead log's last committed frame for it. */
interface Page {
  b: Uint8Array;
  at: number;
}

interface Pager {
  page(n: number): Page;
  usable: number;
}

function varint(b: Uint8Array, at: number): [bigint, number] {
  let v = 0n;
  for (let i = 0; i < 8; i++) {
    const byte = b[at + i] ?? 0;
    v = (v << 7n) | BigInt(byte & 0x7f);
    if (byte < 0x80) return [v, at + i + 1];
  }
  return [(v << 8n) | BigInt(b[at + 8] ?? 0), at + 9];
}

const num = (v: bigint): number | string => (v <= SAFE && v >= -SAFE ? Number(v) : v.toString());

/** The whole payload of a cell, with its overflow pages followed once each. */
function payload(p: Pager, pg: Page, at: number, size: number, index: boolean): Uint8Array {
  const u = p.usable;
  // Index b-trees keep less of a cell on its page than table b-trees do.
  const maxLocal = index ? Math.floor(((u - 12) * 64) / 255) - 23 : u - 35;
  let local = size;
  if (size > maxLocal) {
    const m = Math.floor(((u - 12) * 32) / 255) - 23;
    const k = m + ((size - m) % (u - 4));
    local = k <= maxLocal ? k : m;
  }
  if (local >= size) return pg.b.subarray(at, at + size);
  const out = new Uint8Array(size);
  out.set(pg.b.subarray(at, at + local));
  let filled = local;
  let next = u32be(pg.b, at + local);
  const seen = new Set<number>();
  while (filled < size && next !== 0) {
    if (seen.has(next)) throw corrupt(next);
    seen.add(next);
    const over = p.page(next);
    const take = Math.min(size - filled, u - 4);
    out.set(over.b.subarray(over.at + 4, over.at + 4 + take), filled);
    filled += take;
    next = u32be(over.b, over.at);
  }
  return out;
}

const u32be = (b: Uint8Array, at: number): number => (((b[at] ?? 0) << 24) | ((b[at + 1] ?? 0) << 16) | ((b[at + 2] ?? 0) << 8) | (b[at + 3] ?? 0)) >>> 0;
const u16be = (b: Uint8Array, at: number): number => ((b[at] ?? 0) << 8) | (b[at + 1] ?? 0);

function decodeRecord(rec: Uint8Array): Cell[] {
  const [headerSize, first] = varint(rec, 0);
  const types: bigint[] = [];
  let at = first;
  while (at < Number(headerSize)) {
    const [t, next] = varint(rec, at);
    types.push(t);
    at = next;
  }
  at = Number(headerSize);
  const out: Cell[] = [];
  const dv = new DataView(rec.buffer, rec.byteOffset, rec.byteLength);
  const widths = [0, 1, 2, 3, 4, 6, 8];
  for (const tb of types) {
    const t = Number(tb);
    if (t === 0) out.push(null);
    else if (t >= 1 && t <= 6) {
      const w = widths[t]!;
      let v = 0n;
      for (let i = 0; i < w; i++) v = (v << 8n) | BigInt(rec[at + i] ?? 0);
      if (rec[at]! & 0x80) v -= 1n << BigInt(8 * w);
      out.push(num(v));
      at += w;
    } else if (t === 7) {
      out.push(at + 8 <= rec.length ? dv.getFloat64(at) : null);
      at += 8;
    } else if (t === 8 || t === 9) out.push(t - 8);
    else if (t >= 12 && t % 2 === 0) {
      const n = (t - 12) / 2;
      out.push(`[blob ${n} o]`);
      at += n;
    } else if (t >= 13) {
      const n = (t - 13) / 2;
      out.push(new TextDecoder().decode(rec.subarray(at, at + n)));
      at += n;
    } else out.push(null);
  }
  return out;
}

const headerOf = (pg: Page, n: number) => (n === 1 ? pg.at + 100 : pg.at);

/** The b-tree type of a page: 13 or 5 for a table, 10 or 2 for an index. */
const pageType = (p: Pager, n: number): number => {
  const pg = p.page(n);
  return pg.b[headerOf(pg, n)]!;
};

/**
 * The cells of a b-tree in key order, as (rowid, record): a table b-tree's records sit in its
 * leaves; an index b-tree's also in its interior cells, each after the child left of it.
 */
function* walkBtree(p: Pager, root: number, seen: Set<number>): Generator<[bigint, Cell[]]> {
  type Step = { page: number } | { row: [bigint, Cell[]] };
  const stack: Step[] = [{ page: root }];
  while (stack.length) {
    const step = stack.pop()!;
    if ("row" in step) {
      yield step.row;
      continue;
    }
    const n = step.page;
    if (seen.has(n)) throw corrupt(n);
    seen.add(n);
    const pg = p.page(n);
    const h = headerOf(pg, n);
    const b = pg.b;
    const type = b[h]!;
    const cells = u16be(b, h + 3);
    const cellAt = (i: number, header: number) => pg.at + u16be(b, h + header + 2 * i);
    if (type === 5 || type === 2) {
      // Pushed in reverse so that they come off left to right.
      const steps: Step[] = [];
      for (let i = 0; i < cells; i++) {
        const at = cellAt(i, 12);
        steps.push({ page: u32be(b, at) });
        if (type === 2) {
          const [size, a1] = varint(b, at + 4);
          steps.push({ row: [0n, decodeRecord(payload(p, pg, a1, Number(size), true))] });
        }
      }
      steps.push({ page: u32be(b, h + 8) });
      for (let i = steps.length - 1; i >= 0; i--) stack.push(steps[i]!);
    } else if (type === 13) {
      for (let i = 0; i < cells; i++) {
        const [size, a1] = varint(b, cellAt(i, 8));
        const [rowid, a2] = varint(b, a1);
        yield [rowid, decodeRecord(payload(p, pg, a2, Number(size), false))];
      }
    } else if (type === 10) {
      for (let i = 0; i < cells; i++) {
        const [size, a1] = varint(b, cellAt(i, 8));
        yield [0n, decodeRecord(payload(p, pg, a1, Number(size), true))];
      }
    } else throw new Error(`page ${n} : type de b-tree ${type} inattendu (base corrompue ?)`);
  }
}

/** Splits at commas outside quotes and parentheses. */
export function splitSqlItems(body: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let cur = "";
  for (let i = 0; i < body.length; i++) {
    const ch = body[i]!;
    const close = ch === '"' ? '"' : ch === "'" ? "'" : ch === "`" ? "`" : ch === "[" ? "]" : null;
    if (close) {
      const end = body.indexOf(close, i + 1);
      const stop = end < 0 ? body.length - 1 : end;
      cur += body.slice(i, stop + 1);
      i = stop;
    } else if (ch === "(") {
      depth++;
      cur += ch;
    } else if (ch === ")") {
      depth--;
      cur += ch;
    } else if (ch === "," && depth === 0) {
      out.push(cur.trim());
      cur = "";
    } else cur += ch;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

const TOKEN = /\s*("(?:[^"]|"")*"|\[[^\]]*\]|`[^`]*`|'(?:[^']|'')*'|[-+]?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?|[^\s()\[\],;'"`]+|\S)/y;

function sqlTokens(text: string): string[] {
  const out: string[] = [];
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(text); m; m = TOKEN.exec(text)) out.push(m[1]!);
  return out;
}

function unquote(token: string): string {
  const f = token[0];
  if (f === '"') return token.slice(1, -1).replace(/""/g, '"');
  if (f === "[" || f === "`") return token.slice(1, -1);
  if (f === "'") return token.slice(1, -1).replace(/''/g, "'");
  return token;
}

const STOP = new Set(["CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE", "REFERENCES", "GENERATED", "AS"]);
const CONSTRAINT_START = new Set(["PRIMARY", "FOREIGN", "UNIQUE", "CHECK", "CONSTRAINT"]);

function parenNames(tokens: string[], from: number): [string[], number] {
  const names: string[] = [];
  if (tokens[from] !== "(") return [names, from];
  let i = from + 1;
  for (; i < tokens.length && tokens[i] !== ")"; i++) if (tokens[i] !== ",") names.push(unquote(tokens[i]!));
  return [names, i + 1];
}

/** The column names of "(a DESC, b COLLATE nocase)": the first word of each item. */
function keyNames(tokens: string[], from: number): string[] {
  const names: string[] = [];
  if (tokens[from] !== "(") return names;
  for (let i = from + 1; i < tokens.length && tokens[i] !== ")"; i++) {
    if (tokens[i - 1] === "(" || tokens[i - 1] === ",") names.push(unquote(tokens[i]!));
  }
  return names;
}

/** The index after the parenthesised group starting at `from` (or `from` itself when none starts there). */
function skipGroup(tokens: string[], from: number): number {
  if (tokens[from] !== "(") return from;
  let depth = 0;
  for (let i = from; i < tokens.length; i++) {
    if (tokens[i] === "(") depth++;
    else if (tokens[i] === ")" && --depth === 0) return i + 1;
  }
  return tokens.length;
}

export function parseCreateTable(sql: string): Pick<SqliteTable, "columns" | "foreignKeys" | "rowidAlias" | "primaryKey"> {
  const body = sql.slice(sql.indexOf("(") + 1, sql.lastIndexOf(")"));
  const columns: SqliteColumn[] = [];
  const foreignKeys: SqliteForeignKey[] = [];
  let tablePk: string[] = [];
  let inlinePk: string | null = null;
  let alias = -1;
  for (const item of splitSqlItems(body)) {
    let t = sqlTokens(item);
    const up = (i: number) => t[i]?.toUpperCase() ?? "";
    if (up(0) === "CONSTRAINT" && CONSTRAINT_START.has(up(2))) t = t.slice(2);
    if (CONSTRAINT_START.has(up(0))) {
      if (up(0) === "FOREIGN") {
        const [from, i] = parenNames(t, 2);
        if (up(i) === "REFERENCES") {
          const target = unquote(t[i + 1] ?? "");
          const [to] = parenNames(t, i + 2);
          from.forEach((f, k) => foreignKeys.push({ from: f, table: target, to: to[k] ?? "rowid" }));
        }
      } else if (up(0) === "PRIMARY") tablePk = keyNames(t, 2);
      continue;
    }
    if (!t.length) continue;
    const name = unquote(t[0]!);
    let i = 1;
    const typeWords: string[] = [];
    while (i < t.length && !STOP.has(up(i))) typeWords.push(t[i++]!);
    const declType = typeWords.join(" ").replace(/\s*\(\s*/g, "(").replace(/\s*\)/g, ")").replace(/\s*,\s*/g, ",");
    let dflt: Cell = null;
    let primary = false;
    let generated: SqliteColumn["generated"];
    for (; i < t.length; i++) {
      const w = up(i);
      if (w === "AS" && t[i + 1] === "(") {
        // GENERATED ALWAYS AS (expr) [VIRTUAL | STORED], VIRTUAL by default.
        i = skipGroup(t, i + 1);
        generated = up(i) === "STORED" ? "stored" : "virtual";
        if (up(i) !== "STORED" && up(i) !== "VIRTUAL") i--;
      } else if (w === "PRIMARY" && up(i + 1) === "KEY") {
        inlinePk = name;
        primary = up(i + 2) !== "DESC";
        i++;
      } else if (w === "DEFAULT") {
        let v = t[i + 1] ?? "";
        if (v === "(") v = t[i + 2] ?? "";
        if (/^[-+]?\d/.test(v)) dflt = Number(v);
        else if (v.startsWith("'")) dflt = unquote(v);
        else dflt = null;
        i++;
      } else if (w === "REFERENCES") {
        const target = unquote(t[i + 1] ?? "");
        const [to] = parenNames(t, i + 2);
        foreignKeys.push({ from: name, table: target, to: to[0] ?? "rowid" });
        i++;
      }
    }
    if (alias < 0 && primary && declType.toUpperCase() === "INTEGER") alias = columns.length;
    columns.push(generated ? { name, declType, dflt, generated } : { name, declType, dflt });
  }
  if (alias < 0 && tablePk.length === 1) {
    const k = columns.findIndex((c) => c.name === tablePk[0]);
    if (k >= 0 && columns[k]!.declType.toUpperCase() === "INTEGER") alias = k;
  }
  return { columns, foreignKeys, rowidAlias: alias, primaryKey: tablePk.length ? tablePk : inlinePk !== null ? [inlinePk] : [] };
}

const WAL_MAGIC = 0x377f0682;
const WAL_HEADER = 32;
const WAL_FRAME_HEADER = 24;

/** SQLite's running checksum over 32-bit words, in the byte order the log's magic names. */
function walChecksum(b: Uint8Array, from: number, to: number, bigEndian: boolean, s: [number, number]): [number, number] {
  let [s1, s2] = s;
  const word = bigEndian ? u32be : (x: Uint8Array, at: number) => ((x[at]! | (x[at + 1]! << 8) | (x[at + 2]! << 16) | (x[at + 3]! << 24)) >>> 0);
  for (let at = from; at + 8 <= to; at += 8) {
    s1 = (s1 + word(b, at) + s2) >>> 0;
    s2 = (s2 + word(b, at + 4) + s1) >>> 0;
  }
  return [s1, s2];
}

interface CommittedLog {
  /** Page number → offset of its newest committed image in the log. */
  pages: Map<number, number>;
  /** The database's size in pages after the last commit. */
  pageCount: number;
}

/**
 * The pages of the write-ahead log's committed transactions: frames are taken while their salts
 * and running checksum hold, and kept up to the last one that ends a transaction.
 */
function committedLog(wal: Uint8Array, pageSize: number): CommittedLog | null {
  if (wal.length < WAL_HEADER || (u32be(wal, 0) & ~1) >>> 0 !== WAL_MAGIC || u32be(wal, 8) !== pageSize) return null;
  const bigEndian = (u32be(wal, 0) & 1) === 1;
  let sum = walChecksum(wal, 0, 24, bigEndian, [0, 0]);
  if (sum[0] !== u32be(wal, 24) || sum[1] !== u32be(wal, 28)) return null;
  const salt1 = u32be(wal, 16);
  const salt2 = u32be(wal, 20);
  const pending = new Map<number, number>();
  const pages = new Map<number, number>();
  let pageCount = 0;
  for (let at = WAL_HEADER; at + WAL_FRAME_HEADER + pageSize <= wal.length; at += WAL_FRAME_HEADER + pageSize) {
    if (u32be(wal, at + 8) !== salt1 || u32be(wal, at + 12) !== salt2) break;
    sum = walChecksum(wal, at, at + 8, bigEndian, sum);
    sum = walChecksum(wal, at + WAL_FRAME_HEADER, at + WAL_FRAME_HEADER + pageSize, bigEndian, sum);
    if (sum[0] !== u32be(wal, at + 16) || sum[1] !== u32be(wal, at + 20)) break;
    pending.set(u32be(wal, at), at + WAL_FRAME_HEADER);
    const commit = u32be(wal, at + 4);
    if (commit) {
      for (const [n, off] of pending) pages.set(n, off);
      pending.clear();
      pageCount = commit;
    }
  }
  return { pages, pageCount };
}

const JOURNAL_MAGIC = [0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7];
const JOURNAL_HEADER = 28;

/** What a hot rollback journal restores: each page's image from before the transaction. */
interface RolledBack {
  pages: Map<number, number>;
  /** The database's size in pages before the transaction. */
  pageCount: number;
}

const journalHeaderAt = (j: Uint8Array, at: number) => at + JOURNAL_HEADER <= j.length && JOURNAL_MAGIC.every((b, i) => j[at + i] === b);

/**
 * The original pages a rollback journal holds, as SQLite plays them back: segment by segment, each
 * behind a header padded to the sector size, records of page number, page and checksum; a record
 * whose checksum fails ends the playback. Null when the journal is not hot (empty, or its header
 * zeroed by a finished transaction); "unreadable" when it is hot but cannot be played back.
 */
function rollbackJournal(j: Uint8Array, pageSize: number): RolledBack | null | "unreadable" {
  if (j.length === 0 || j.subarray(0, JOURNAL_HEADER).every((b) => b === 0)) return null;
  if (!journalHeaderAt(j, 0)) return "unreadable";
  const pages = new Map<number, number>();
  const dbPages = u32be(j, 16);
  let at = 0;
  while (journalHeaderAt(j, at)) {
    let records = u32be(j, at + 8);
    const cksumInit = u32be(j, at + 12);
    const sector = u32be(j, at + 20);
    const size = u32be(j, at + 24) || pageSize;
    if (size !== pageSize || sector < 32 || sector > 65536 || (sector & (sector - 1)) !== 0) return "unreadable";
    const recordSize = pageSize + 8;
    let rec = at + sector;
    // A journal written without syncing says "as many records as the file holds".
    if (records === 0xffffffff) records = Math.floor((j.length - rec) / recordSize);
    let ended = false;
    for (let k = 0; k < records; k++, rec += recordSize) {
      if (rec + recordSize > j.length) {
        ended = true;
        break;
      }
      const pgno = u32be(j, rec);
      let sum = cksumInit;
      for (let i = pageSize - 200; i > 0; i -= 200) sum = (sum + j[rec + 4 + i]!) >>> 0;
      if (pgno === 0 || sum !== u32be(j, rec + 4 + pageSize)) {
        ended = true;
        break;
      }
      // The first image of a page is the one from before the transaction.
      if (!pages.has(pgno)) pages.set(pgno, rec + 4);
    }
    if (ended) break;
    at = Math.ceil(rec / sector) * sector;
  }
  return { pages, pageCount: dbPages };
}

/** Where each column's value sits in the record; -1 for a VIRTUAL column, which is not stored. */
function storageSlots(table: SqliteTable): number[] {
  const slots = table.columns.map(() => -1);
  const order = table.columns.map((_, i) => i);
  if (table.withoutRowid) {
    // The key's columns come first, then the others as declared.
    const key = table.primaryKey.map((k) => table.columns.findIndex((c) => c.name.toLowerCase() === k.toLowerCase())).filter((k) => k >= 0);
    order.splice(0, order.length, ...key, ...order.filter((i) => !key.includes(i)));
  }
  let slot = 0;
  for (const i of order) if (table.columns[i]!.generated !== "virtual") slots[i] = slot++;
  return slots;
}

export interface SqliteSidecars {
  /** The "-wal" file beside the database. */
  wal?: Uint8Array;
  /** The "-journal" file beside it: a hot one holds the pages of an unfinished transaction. */
  journal?: Uint8Array;
  /** The database's file name, for the notes that name its neighbours. */
  name?: string;
}

/**
 * Reads a database file as SQLite would open it: with `wal` the transactions that log committed
 * and no checkpoint copied back yet, with a hot `journal` the unfinished transaction rolled back.
 */
export function readSqlite(bytes: Uint8Array, opts: SqliteSidecars = {}): SqliteFile {
  if (bytes.length < 100 || new TextDecoder("latin1").decode(bytes.subarray(0, 16)) !== HEADER)
    throw new Error("fichier non SQLite (en-tête « SQLite format 3 » absent)");
  const raw = u16be(bytes, 16);
  const pageSize = raw === 1 ? 65536 : raw;
  const usable = pageSize - bytes[20]!;
  const encoding = u32be(bytes, 56);
  if (encoding === 2 || encoding === 3) throw new Error("base encodée en UTF-16 : non lue par le lecteur natif (UTF-8 seulement)");
  const walMode = bytes[18] === 2 || bytes[19] === 2;
  const name = opts.name ?? "base";
  const warnings: string[] = [];
  const log = walMode && opts.wal ? committedLog(opts.wal, pageSize) : null;
  if (walMode && opts.wal && !log)
    warnings.push(`base en mode WAL : le fichier « ${name}-wal » voisin est illisible (en-tête ou somme de contrôle invalide) : ses écritures ne sont pas lues`);
  const journal = !walMode && opts.journal ? rollbackJournal(opts.journal, pageSize) : null;
  if (journal === "unreadable")
    warnings.push(`transaction inachevée : le journal « ${name}-journal » voisin est illisible, des valeurs non validées peuvent être lues`);
  const rolled = journal && journal !== "unreadable" ? journal : null;
  if (rolled)
    warnings.push(`transaction inachevée (journal « ${name}-journal » voisin) annulée comme le fait SQLite : les valeurs lues sont celles de la dernière validation`);
  const fileCount = Math.floor(bytes.length / pageSize);
  const pageCount = log && log.pageCount ? log.pageCount : rolled && rolled.pageCount ? rolled.pageCount : fileCount;
  const sidecar = log ? { pages: log.pages, b: opts.wal! } : rolled ? { pages: rolled.pages, b: opts.journal! } : null;
  const pager: Pager = {
    usable,
    page(n) {
      const kept = sidecar?.pages.get(n);
      if (n >= 1 && n <= pageCount && kept !== undefined) return { b: sidecar!.b, at: kept };
      const at = (n - 1) * pageSize;
      if (n < 1 || n > pageCount || at + pageSize > bytes.length) throw new Error(`page ${n} hors du fichier (base tronquée ?)`);
      return { b: bytes, at };
    },
  };
  const tables: SqliteTable[] = [];
  const views: string[] = [];
  const skipped: string[] = [];
  for (const [, rec] of walkBtree(pager, 1, new Set())) {
    const [type, name, , root, sql] = rec;
    const n = String(name ?? "");
    if (type === "view") views.push(n);
    if (type !== "table" || n.startsWith("sqlite_")) continue;
    if (!root || typeof sql !== "string") {
      skipped.push(`${n} (table virtuelle)`);
      continue;
    }
    // The root page says how the table is stored, whatever follows WITHOUT ROWID in its SQL.
    const kind = pageType(pager, Number(root));
    const table: SqliteTable = { name: n, root: Number(root), ...parseCreateTable(sql) };
    if (kind === 10 || kind === 2) {
      table.withoutRowid = true;
      table.rowidAlias = -1;
    }
    tables.push(table);
  }
  if (skipped.length) warnings.push(`tables non lues : ${skipped.join(", ")}`);
  const virtual = tables.flatMap((t) => t.columns.filter((c) => c.generated === "virtual").map((c) => `${t.name}.${c.name}`));
  if (virtual.length) warnings.push(`colonnes générées VIRTUAL, calculées à la lecture et non stockées dans le fichier : affichées vides (${virtual.join(", ")})`);
  return {
    tables,
    views,
    warnings,
    *rows(table) {
      const slots = storageSlots(table);
      for (const [rowid, values] of walkBtree(pager, table.root, new Set())) {
        yield table.columns.map((c, i) => {
          if (i === table.rowidAlias) return num(rowid);
          const slot = slots[i]!;
          if (slot < 0) return null;
          return slot < values.length ? values[slot]! : c.dflt;
        });
      }
    },
  };
}
