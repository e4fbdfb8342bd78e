// The table query: start table, joins on declared keys or given columns, filters, distinct rows,
// groups and aggregates, computed columns, order and limit, all in memory over whole tables.
import { applyCalc, cellText, compareValues, numberView, roundTo } from "./queryCalc";
import { findQueryTable, tableAliases, type QueryCell, type QueryTable } from "./queryTables";

export interface QueryResult {
  columns: string[];
  rows: QueryCell[][];
  /** Rows kept after the filters and `distinct_by`. */
  matched: number;
  /** Result rows before the limit. */
  total: number;
  scanned: string;
  notes: string[];
}

export const QUERY_OPERATORS = ["=", "!=", "<", "<=", ">", ">=", "in", "not_in", "between", "like", "is_null", "not_null"];
export const QUERY_AGGREGATES = ["count", "count_distinct", "sum", "avg", "min", "max", "share"];
const DEFAULT_LIMIT = 50;
const MAX_LIMIT = 200;
const DATE_PARTS: Record<string, number> = { year: 4, month: 7, day: 10 };

interface WorkColumn {
  qualified: string;
  short: string;
}

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : value === undefined || value === null ? [] : [value]);
const texts = (value: unknown): string[] => list(value).map(cellText).map((t) => t.trim()).filter(Boolean);

/** The working table: every joined table's columns side by side, and the derived date parts. */
class WorkTable {
  columns: WorkColumn[] = [];
  rows: QueryCell[][] = [];
  joined: QueryTable[] = [];

  constructor(private readonly all: readonly QueryTable[]) {}

  add(table: QueryTable): void {
    this.joined.push(table);
    for (const c of table.columns) this.columns.push({ qualified: `${table.name}.${c}`, short: c });
  }

  qualifiedNames(): string {
    return this.columns.map((c) => c.qualified).join(", ");
  }

  /** "<alias>.<column>" of a joined table, written with the table's own name. */
  private rewrite(ref: string, tables: readonly QueryTable[]): string {
    for (const t of tables)
      for (const alias of tableAliases(t, this.all)) {
        if (!ref.startsWith(`${alias}.`)) continue;
        const column = ref.slice(alias.length + 1);
        if (t.columns.includes(column)) return `${t.name}.${column}`;
      }
    return ref;
  }

  /** The column index a reference names among `columns`, -1 when none, or throws when ambiguous. */
  find(ref: string, columns: readonly WorkColumn[] = this.columns, tables: readonly QueryTable[] = this.joined): number {
    const name = this.rewrite(ref, tables);
    const exact = columns.findIndex((c) => c.qualified === name);
    if (exact >= 0) return exact;
    const shorts = columns.flatMap((c, i) => (c.short === name ? [i] : []));
    if (shorts.length > 1)
      throw new Error(`colonne « ${ref} » ambiguë, préfixer par la table ; colonnes : ${shorts.map((i) => columns[i]!.qualified).join(", ")}`);
    return shorts.length ? shorts[0]! : -1;
  }

  /** The column a reference names, deriving a date part at its first use. */
  resolve(ref: string): number {
    const found = this.find(ref);
    if (found >= 0) return found;
    const part = datePart(ref);
    if (part) {
      const source = this.resolve(part.source);
      this.columns.push({ qualified: ref, short: ref });
      for (const row of this.rows) {
        const v = row[source] ?? null;
        row.push(v === null ? null : cellText(v).slice(0, part.length));
      }
      return this.columns.length - 1;
    }
    throw new Error(`colonne « ${ref} » inconnue ; colonnes : ${this.qualifiedNames()}`);
  }
}

function datePart(ref: string): { source: string; length: number } | null {
  const m = /^(year|month|day):(.+)$/.exec(ref) ?? /^(year|month|day)\((.+)\)$/.exec(ref);
  if (m) return { source: m[2]!, length: DATE_PARTS[m[1]!]! };
  const after = /^(.+):(year|month|day)$/.exec(ref);
  return after ? { source: after[1]!, length: DATE_PARTS[after[2]!]! } : null;
}

/** The join key of a value: numbers meet whatever their writing; null and blank never join. */
function joinKey(value: QueryCell | undefined): string | null {
  if (value === null || value === undefined) return null;
  const n = numberView(value);
  if (n !== null) return String(n);
  const t = cellText(value).trim();
  return t ? t : null;
}

interface JoinEntry {
  table: QueryTable;
  on: unknown;
}

/** Joins in the order tables are first named; a table named twice keeps its first entry with `on`, else its last. */
function joinPlan(join: unknown, tables: readonly QueryTable[], start: QueryTable): JoinEntry[] {
  const plan = new Map<QueryTable, JoinEntry>();
  for (const entry of list(join)) {
    const spec = typeof entry === "object" && entry !== null ? (entry as Record<string, unknown>) : { table: entry };
    const table = findQueryTable(cellText(spec.table).trim(), tables);
    if (table === start) continue;
    const on = spec.on;
    const known = plan.get(table);
    if (!known || known.on === undefined) plan.set(table, { table, on });
  }
  return [...plan.values()];
}

const sameName = (a: string, b: string) => a === b || a.toLowerCase() === b.toLowerCase();

/** The pair of column indexes (working, new table) a join matches on. */
function joinColumns(work: WorkTable, entry: JoinEntry): [number, number] {
  const table = entry.table;
  const own: WorkColumn[] = table.columns.map((c) => ({ qualified: `${table.name}.${c}`, short: c }));
  const findIn = (ref: unknown, columns: readonly WorkColumn[], tables: readonly QueryTable[]): number => {
    try {
      return typeof ref === "string" ? work.find(ref, columns, tables) : -1;
    } catch {
      return -1;
    }
  };
  if (Array.isArray(entry.on) && entry.on.length === 2) {
    const [a, b] = entry.on;
    const pairs: Array<[unknown, unknown]> = [[a, b], [b, a]];
    for (const [joinedRef, newRef] of pairs) {
      const left = findIn(joinedRef, work.columns, work.joined);
      const right = findIn(newRef, own, [table]);
      if (left >= 0 && right >= 0) return [left, right];
    }
    throw new Error(
      `on [${cellText(a)}, ${cellText(b)}] ne relie pas ${table.name} aux tables jointes ; colonnes de ${table.name} : ${table.columns.join(", ")} ; jointes : ${work.qualifiedNames()}`,
    );
  }
  for (const joined of work.joined) {
    // The joined table's key to the new one, else the new table's key back to it.
    const outgoing = joined.foreignKeys.find((k) => sameName(k.table, table.name));
    const incoming = outgoing ? undefined : table.foreignKeys.find((k) => sameName(k.table, joined.name));
    const pair = outgoing ? [outgoing.from, outgoing.to] : incoming ? [incoming.to, incoming.from] : null;
    if (!pair) continue;
    const left = work.columns.findIndex((c) => c.qualified === `${joined.name}.${pair[0]}`);
    const right = table.columns.indexOf(pair[1]!);
    if (left >= 0 && right >= 0) return [left, right];
  }
  const joinedShorts = new Set(work.columns.map((c) => c.short));
  const common = table.columns.filter((c) => joinedShorts.has(c));
  throw new Error(
    `aucune clé étrangère déclarée entre ${table.name} et ${work.joined.map((t) => t.name).join(", ")} : préciser {table: "${table.name}", on: [colonne jointe, colonne de ${table.name}]}` +
      (common.length ? ` ; colonnes de même nom : ${common.join(", ")}` : ""),
  );
}

function hashJoin(work: WorkTable, entry: JoinEntry): void {
  const [left, right] = joinColumns(work, entry);
  const index = new Map<string, QueryCell[][]>();
  for (const row of entry.table.rows) {
    const key = joinKey(row[right]);
    if (key === null) continue;
    const bucket = index.get(key);
    if (bucket) bucket.push(row);
    else index.set(key, [row]);
  }
  const width = work.columns.length;
  const rows: QueryCell[][] = [];
  for (const row of work.rows) {
    const key = joinKey(row[left]);
    if (key === null) continue;
    for (const match of index.get(key) ?? []) rows.push([...row.slice(0, width), ...match]);
  }
  work.rows = rows;
  work.add(entry.table);
}

function likeTest(pattern: string): RegExp {
  const body = pattern.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/%/g, "[\\s\\S]*").replace(/_/g, "[\\s\\S]");
  return new RegExp(`^${body}$`, "iu");
}

type RowTest = (cell: QueryCell) => boolean;

function filterTest(op: string, value: unknown): RowTest {
  const missing = (c: QueryCell) => c === null || c === "";
  if ((op === "=" || op === "!=") && value === null) op = op === "=" ? "is_null" : "not_null";
  if (op === "is_null") return missing;
  if (op === "not_null") return (c) => !missing(c);
  const present = (test: RowTest): RowTest => (c) => c !== null && test(c);
  switch (op) {
    case "in":
    case "not_in": {
      const values = list(value);
      const inside = (c: QueryCell) => values.some((v) => compareValues(c, v) === 0);
      return present(op === "in" ? inside : (c) => !inside(c));
    }
    case "like": {
      const re = likeTest(cellText(value));
      return present((c) => re.test(cellText(c)));
    }
    case "between": {
      if (!Array.isArray(value) || value.length !== 2) throw new Error("between attend [min, max]");
      const [min, max] = value;
      return present((c) => compareValues(c, min) >= 0 && compareValues(c, max) <= 0);
    }
    default: {
      const holds: Record<string, (d: number) => boolean> = {
        "=": (d) => d === 0,
        "!=": (d) => d !== 0,
        "<": (d) => d < 0,
        "<=": (d) => d <= 0,
        ">": (d) => d > 0,
        ">=": (d) => d >= 0,
      };
      const check = holds[op]!;
      return present((c) => check(compareValues(c, value)));
    }
  }
}

function applyWhere(work: WorkTable, where: unknown): void {
  for (const triple of list(where)) {
    const [column, rawOp, value] = Array.isArray(triple) ? triple : [triple];
    const op = cellText(rawOp).trim().toLowerCase().replace(/\s+/g, "_");
    if (!QUERY_OPERATORS.includes(op)) throw new Error(`opérateur « ${op} » inconnu ; opérateurs : ${QUERY_OPERATORS.join(" ")}`);
    const i = work.resolve(cellText(column).trim());
    const test = filterTest(op, value === undefined ? null : value);
    work.rows = work.rows.filter((row) => test(row[i] ?? null));
  }
}

interface Aggregate {
  fn: string;
  column: number | null;
  header: string;
  short: string;
}

function parseAggregates(work: WorkTable, agg: unknown): Aggregate[] {
  return texts(agg).map((entry) => {
    const [rawFn = "", rawColumn = ""] = entry.split(":");
    const fn = rawFn.trim();
    const name = rawColumn.trim();
    if (!QUERY_AGGREGATES.includes(fn)) throw new Error(`agrégat « ${fn} » inconnu ; agrégats : ${QUERY_AGGREGATES.join(" ")}`);
    if (!name && fn !== "count" && fn !== "share") throw new Error(`« ${fn} » exige une colonne : « ${fn}:colonne »`);
    if (!name) return { fn, column: null, header: fn, short: fn };
    const column = work.resolve(name);
    return { fn, column, header: `${fn}(${name})`, short: `${fn}(${work.columns[column]!.short})` };
  });
}

const present = (c: QueryCell | undefined): c is string | number => c !== null && c !== undefined && c !== "";

function sumOf(rows: readonly QueryCell[][], column: number): number | null {
  let total: number | null = null;
  for (const row of rows) {
    const n = numberView(row[column]);
    if (n !== null) total = (total ?? 0) + n;
  }
  return total;
}

function aggregate(a: Aggregate, group: readonly QueryCell[][], all: readonly QueryCell[][]): QueryCell {
  const cells = a.column === null ? [] : group.map((r) => r[a.column!]).filter(present);
  switch (a.fn) {
    case "count":
      return a.column === null ? group.length : cells.length;
    case "count_distinct":
      return new Set(cells.map(cellText)).size;
    case "min":
    case "max": {
      let best: QueryCell = null;
      for (const c of cells) if (best === null || (a.fn === "max" ? compareValues(c, best) >= 0 : compareValues(c, best) < 0)) best = c;
      return best;
    }
    case "sum":
    case "avg": {
      const numbers = cells.map(numberView).filter((n): n is number => n !== null);
      if (!numbers.length) return null;
      const total = numbers.reduce((s, n) => s + n, 0);
      return roundTo(a.fn === "sum" ? total : total / numbers.length, 6);
    }
    default: {
      const part = a.column === null ? group.length : (sumOf(group, a.column) ?? 0);
      const whole = a.column === null ? all.length : (sumOf(all, a.column) ?? 0);
      return whole === 0 ? null : roundTo((part / whole) * 100, 2);
    }
  }
}

function distinctNote(removed: number, aggregates: readonly Aggregate[], kept: readonly QueryCell[][], before: readonly QueryCell[][]): string {
  let note = `distinct_by a retiré ${removed} lignes`;
  for (const a of aggregates) {
    if (a.fn !== "sum" || a.column === null) continue;
    const withRows = roundTo(sumOf(kept, a.column) ?? 0, 6);
    const without = roundTo(sumOf(before, a.column) ?? 0, 6);
    const gap = roundTo(without - withRows, 6);
    note += ` ; ${a.header} : ${withRows} avec, ${without} sans, écart ${gap}`;
    if (withRows !== 0) note += ` (+${roundTo((gap / withRows) * 100, 2)} %)`;
  }
  return note;
}

function sortRows(header: readonly string[], shorts: readonly string[], rows: QueryCell[][], orderBy: unknown): void {
  const keys = texts(orderBy);
  for (const raw of [...keys].reverse()) {
    const descending = raw.startsWith("-");
    let key = descending ? raw.slice(1).trim() : raw;
    const fn = /^([a-z_]+):(.+)$/.exec(key);
    if (fn && QUERY_AGGREGATES.includes(fn[1]!)) key = `${fn[1]}(${fn[2]})`;
    let i = header.indexOf(key);
    if (i < 0) {
      const matches = shorts.flatMap((s, k) => (s === key ? [k] : []));
      if (matches.length > 1) throw new Error(`order_by : « ${raw} » ambigu ; colonnes : ${header.join(", ")}`);
      i = matches[0] ?? -1;
    }
    if (i < 0) throw new Error(`order_by : « ${raw} » inconnu ; colonnes : ${header.join(", ")}`);
    const column = i;
    rows.sort((x, y) => {
      const a = x[column] ?? null;
      const b = y[column] ?? null;
      if (a === null || b === null) return a === b ? 0 : a === null ? 1 : -1;
      const d = compareValues(a, b);
      return descending ? -d : d;
    });
  }
}

export function queryLimit(limit: unknown): number {
  const n = typeof limit === "number" && Number.isFinite(limit) ? Math.floor(limit) : DEFAULT_LIMIT;
  return Math.min(MAX_LIMIT, Math.max(1, n));
}

const isCalc = (calc: unknown): calc is Record<string, unknown> => typeof calc === "object" && calc !== null && !Array.isArray(calc);

export function runTableQuery(tables: readonly QueryTable[], query: Record<string, unknown>): QueryResult {
  const names = tables.map((t) => t.name).join(", ");
  const asked = cellText(query.table).trim();
  if (!asked && tables.length !== 1) throw new Error(`query.table requis ; tables : ${names}`);
  const start = asked ? findQueryTable(asked, tables) : tables[0]!;
  const work = new WorkTable(tables);
  work.add(start);
  work.rows = start.rows.map((r) => [...r]);
  for (const entry of joinPlan(query.join, tables, start)) hashJoin(work, entry);
  applyWhere(work, query.where);

  const notes: string[] = [];
  const filtered = work.rows;
  const distinct = texts(query.distinct_by);
  if (distinct.length) {
    const whole = distinct.includes("*");
    const columns = whole ? [] : distinct.map((c) => work.resolve(c));
    const seen = new Set<string>();
    work.rows = work.rows.filter((row) => {
      const key = JSON.stringify(whole ? row : columns.map((i) => row[i] ?? null));
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
  }
  const matched = work.rows;
  const aggregates = parseAggregates(work, query.agg);
  const groupBy = texts(query.group_by);
  if (matched.length < filtered.length) notes.push(distinctNote(filtered.length - matched.length, aggregates, matched, filtered));

  let header: string[];
  let shorts: string[];
  let rows: QueryCell[][];
  if (aggregates.length || groupBy.length) {
    const keys = groupBy.map((c) => work.resolve(c));
    const groups = new Map<string, QueryCell[][]>();
    if (!keys.length) groups.set("[]", []);
    for (const row of matched) {
      const key = JSON.stringify(keys.map((i) => row[i] ?? null));
      const group = groups.get(key);
      if (group) group.push(row);
      else groups.set(key, [row]);
    }
    header = [...groupBy, ...aggregates.map((a) => a.header)];
    shorts = [...keys.map((i) => work.columns[i]!.short), ...aggregates.map((a) => a.short)];
    rows = [...groups.values()].map((group) => [...keys.map((i) => group[0]?.[i] ?? null), ...aggregates.map((a) => aggregate(a, group, matched))]);
  } else {
    const asked = texts(query.columns);
    const picked = asked.length ? asked.map((c) => work.resolve(c)) : work.columns.map((_c, i) => i);
    header = picked.map((i) => work.columns[i]!.qualified);
    shorts = picked.map((i) => work.columns[i]!.short);
    rows = matched.map((row) => picked.map((i) => row[i] ?? null));
  }
  if (isCalc(query.calc)) {
    const extended = applyCalc(header, rows, query.calc, shorts);
    shorts = [...shorts, ...Object.keys(query.calc)];
    header = extended.header;
    rows = extended.rows;
  }
  sortRows(header, shorts, rows, query.order_by);
  return {
    columns: header,
    rows: rows.slice(0, queryLimit(query.limit)),
    matched: matched.length,
    total: rows.length,
    scanned: work.joined.map((t) => t.name).join(" ⋈ "),
    notes,
  };
}

/** `calc` on its own: one row of numbers the model already had, no file read. */
export function runCalcOnly(calc: Record<string, unknown>): QueryResult {
  const { header, rows } = applyCalc([], [[]], calc, []);
  return { columns: header, rows, matched: 0, total: 1, scanned: "calc", notes: [] };
}

const CELL_WIDTH = 80;

const flat = (text: string): string => text.replace(/[\r\n]+/g, " ").replace(/\|/g, "¦");

const NUMBER = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;

/**
 * A long number in exponent form when that keeps its value ("1e+100" for a 1 and a hundred
 * zeros, "1e-90"), else whole: a table never shows a number cut inside its digits.
 */
function numberCell(text: string): string | null {
  const m = NUMBER.exec(text);
  if (!m || !/\d/.test((m[2] ?? "") + (m[3] ?? ""))) return null;
  if (text.length <= CELL_WIDTH) return text;
  const digits = `${m[2] ?? ""}${m[3] ?? ""}`;
  const lead = digits.search(/[1-9]/);
  if (lead < 0) return `${m[1] === "-" ? "-" : ""}0`;
  const significant = digits.slice(lead).replace(/0+$/, "");
  const exponent = (m[2] ?? "").length - lead - 1 + Number(m[4] ?? 0);
  const mantissa = significant.length > 1 ? `${significant[0]}.${significant.slice(1)}` : significant;
  const shorter = `${m[1] === "-" ? "-" : ""}${mantissa}e${exponent >= 0 ? "+" : ""}${exponent}`;
  return shorter.length < text.length ? shorter : text;
}

function renderCell(cell: QueryCell | undefined): string {
  if (cell === null || cell === undefined) return "∅";
  const text = flat(cellText(cell));
  const number = numberCell(text.trim());
  if (number !== null) return number;
  // A cut text says so.
  return text.length > CELL_WIDTH ? `${Array.from(text).slice(0, CELL_WIDTH - 1).join("")}…` : text;
}

export function renderQueryResult(result: QueryResult): string {
  const mark = result.rows.length < result.total ? ` (${result.rows.length} affichées, LIMIT)` : "";
  return [
    `[query_data · ${result.scanned} · ${result.matched} lignes retenues · ${result.total} résultats${mark}]`,
    ...result.notes.map((n) => `[${n}]`),
    `| ${result.columns.map(flat).join(" | ")} |`,
    `|${result.columns.map(() => "---").join("|")}|`,
    ...result.rows.map((row) => `| ${result.columns.map((_c, i) => renderCell(row[i])).join(" | ")} |`),
  ].join("\n");
}
