// SQLite files read page by page, without a database engine: the schema, then each table's
// b-tree, its records and their overflow chains. Every walk keeps the pages it met, so a file
// whose pages point back at each other fails as corrupted instead of looping.
import type { Cell } from "./types";

export interface SqliteColumn {
  name: string;
  declType: string;
  dflt: Cell;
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

interface Pager {
  page(n: number): { at: number; end: number };
  usable: number;
  bytes: Uint8Array;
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
function payload(p: Pager, at: number, size: number): Uint8Array {
  const u = p.usable;
  const maxLocal = u - 35;
  let local = size;
  if (size > maxLocal) {
    const m = Math.floor(((u - 12) * 32) / 255) - 23;
    const k = m + ((size - m) % (u - 4));
    local = k <= maxLocal ? k : m;
  }
  if (local >= size) return p.bytes.subarray(at, at + size);
  const out = new Uint8Array(size);
  out.set(p.bytes.subarray(at, at + local));
  let filled = local;
  const dv = new DataView(p.bytes.buffer, p.bytes.byteOffset, p.bytes.byteLength);
  let next = dv.getUint32(at + local);
  const seen = new Set<number>();
  while (filled < size && next !== 0) {
    if (seen.has(next)) throw corrupt(next);
    seen.add(next);
    const pg = p.page(next);
    const take = Math.min(size - filled, u - 4);
    out.set(p.bytes.subarray(pg.at + 4, pg.at + 4 + take), filled);
    filled += take;
    next = dv.getUint32(pg.at);
  }
  return out;
}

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

function* walkTable(p: Pager, root: number, seen: Set<number>): Generator<[bigint, Cell[]]> {
  const stack: number[] = [root];
  // Depth-first, left to right: children are pushed in reverse.
  while (stack.length) {
    const n = stack.pop()!;
    if (seen.has(n)) throw corrupt(n);
    seen.add(n);
    const pg = p.page(n);
    const h = n === 1 ? pg.at + 100 : pg.at;
    const b = p.bytes;
    const type = b[h]!;
    const cells = (b[h + 3]! << 8) | b[h + 4]!;
    const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
    if (type === 5) {
      const children: number[] = [];
      for (let i = 0; i < cells; i++) children.push(dv.getUint32(pg.at + dv.getUint16(h + 12 + 2 * i)));
      children.push(dv.getUint32(h + 8));
      for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]!);
    } else if (type === 13) {
      for (let i = 0; i < cells; i++) {
        let at = pg.at + dv.getUint16(h + 8 + 2 * i);
        const [size, a1] = varint(b, at);
        const [rowid, a2] = varint(b, a1);
        at = a2;
        yield [rowid, decodeRecord(payload(p, at, Number(size)))];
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

export function parseCreateTable(sql: string): Pick<SqliteTable, "columns" | "foreignKeys" | "rowidAlias"> {
  const body = sql.slice(sql.indexOf("(") + 1, sql.lastIndexOf(")"));
  const columns: SqliteColumn[] = [];
  const foreignKeys: SqliteForeignKey[] = [];
  let tablePk: string[] = [];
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
      } else if (up(0) === "PRIMARY") tablePk = parenNames(t, 2)[0];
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
    for (; i < t.length; i++) {
      const w = up(i);
      if (w === "PRIMARY" && up(i + 1) === "KEY") {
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
    columns.push({ name, declType, dflt });
  }
  if (alias < 0 && tablePk.length === 1) {
    const k = columns.findIndex((c) => c.name === tablePk[0]);
    if (k >= 0 && columns[k]!.declType.toUpperCase() === "INTEGER") alias = k;
  }
  return { columns, foreignKeys, rowidAlias: alias };
}

export function readSqlite(bytes: Uint8Array): SqliteFile {
  if (bytes.length < 100 || new TextDecoder("latin1").decode(bytes.subarray(0, 16)) !== HEADER)
    throw new Error("fichier non SQLite (en-tête « SQLite format 3 » absent)");
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const raw = dv.getUint16(16);
  const pageSize = raw === 1 ? 65536 : raw;
  const usable = pageSize - bytes[20]!;
  const encoding = dv.getUint32(56);
  if (encoding === 2 || encoding === 3) throw new Error("base encodée en UTF-16 : non lue par le lecteur natif (UTF-8 seulement)");
  const pager: Pager = {
    bytes,
    usable,
    page(n) {
      const at = (n - 1) * pageSize;
      if (n < 1 || at + pageSize > bytes.length) throw new Error(`page ${n} hors du fichier (base tronquée ?)`);
      return { at, end: at + pageSize };
    },
  };
  const tables: SqliteTable[] = [];
  const views: string[] = [];
  const skipped: string[] = [];
  for (const [, rec] of walkTable(pager, 1, new Set())) {
    const [type, name, , root, sql] = rec;
    const n = String(name ?? "");
    if (type === "view") views.push(n);
    if (type !== "table" || n.startsWith("sqlite_")) continue;
    if (!root || typeof sql !== "string") skipped.push(`${n} (table virtuelle)`);
    else if (/WITHOUT\s+ROWID\s*;?\s*$/i.test(sql)) skipped.push(`${n} (WITHOUT ROWID)`);
    else tables.push({ name: n, root: Number(root), ...parseCreateTable(sql) });
  }
  const warnings: string[] = [];
  if (bytes[18] === 2 || bytes[19] === 2)
    warnings.push("base en mode WAL : les écritures pas encore reportées depuis le fichier « -wal » voisin ne sont pas lues");
  if (skipped.length) warnings.push(`tables non lues : ${skipped.join(", ")}`);
  return {
    tables,
    views,
    warnings,
    *rows(table) {
      for (const [rowid, values] of walkTable(pager, table.root, new Set())) {
        yield table.columns.map((c, i) => (i === table.rowidAlias ? num(rowid) : i < values.length ? values[i]! : c.dflt));
      }
    },
  };
}
