// The tables a data query works on: read whole from each file by its kind, cells normalised,
// named across files, and found again by the looser names the model writes.
import { readParquet } from "./parquet";
import { readTables } from "./profileFile";
import { readSqlite } from "./sqlite";
import { baseName, isParquetPath, isSqlitePath, type Cell, type DataSidecars } from "./types";

export type QueryCell = null | number | string;

export interface QueryForeignKey {
  from: string;
  table: string;
  to: string;
}

export interface QueryTable {
  name: string;
  /** The base name of the file it came from. */
  file: string;
  columns: string[];
  foreignKeys: QueryForeignKey[];
  rows: QueryCell[][];
}

export function queryCell(value: unknown): QueryCell {
  if (value === null || value === undefined) return null;
  if (typeof value === "number" || typeof value === "string") return value;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (value instanceof Uint8Array) return `[blob ${value.length} o]`;
  if (typeof value === "bigint") return value.toString();
  return String(value);
}

const normalizedRows = (rows: Iterable<readonly Cell[]>): QueryCell[][] => Array.from(rows, (row) => row.map(queryCell));

async function tablesOfFile(path: string, bytes: Uint8Array, sidecars: DataSidecars): Promise<Array<Omit<QueryTable, "file">>> {
  if (isSqlitePath(path)) {
    const db = readSqlite(bytes, { ...sidecars, name: baseName(path) });
    return db.tables.map((t) => ({
      name: t.name,
      columns: t.columns.map((c) => c.name),
      foreignKeys: t.foreignKeys.map((k) => ({ ...k })),
      rows: normalizedRows(db.rows(t)),
    }));
  }
  if (isParquetPath(path)) {
    const { table } = await readParquet(bytes, baseName(path));
    return [{ name: table.name, columns: table.columns, foreignKeys: [], rows: normalizedRows(table.rows) }];
  }
  return (await readTables(path, bytes)).map((t) => ({ name: t.name, columns: t.columns, foreignKeys: [], rows: normalizedRows(t.rows) }));
}

/** The tables of every file, in file order; a name already taken by an earlier file becomes "<file>/<name>". */
export async function loadQueryTables(files: ReadonlyArray<{ path: string; bytes: Uint8Array; sidecars?: DataSidecars }>): Promise<QueryTable[]> {
  const out: QueryTable[] = [];
  for (const { path, bytes, sidecars = {} } of files) {
    const file = baseName(path);
    const taken = new Set(out.map((t) => t.name));
    const tables = await tablesOfFile(path, bytes, sidecars);
    const renamed = new Map<string, string>();
    for (const t of tables) if (taken.has(t.name)) renamed.set(t.name, `${file}/${t.name}`);
    for (const t of tables)
      out.push({
        ...t,
        name: renamed.get(t.name) ?? t.name,
        file,
        foreignKeys: t.foreignKeys.map((k) => ({ ...k, table: renamed.get(k.table) ?? k.table })),
      });
  }
  return out;
}

const withoutExtension = (name: string): string => name.replace(/\.[^./]*$/, "");

/** The names a table answers to besides its own. */
export function tableAliases(table: QueryTable, tables: readonly QueryTable[]): string[] {
  const names = [table.name, withoutExtension(table.name)];
  if (tables.filter((t) => t.file === table.file).length === 1) names.push(table.file, withoutExtension(table.file));
  return [...new Set(names)];
}

export function findQueryTable(text: string, tables: readonly QueryTable[]): QueryTable {
  const names = tables.map((t) => t.name).join(", ");
  const exact = tables.find((t) => t.name === text) ?? tables.find((t) => tableAliases(t, tables).includes(text));
  if (exact) return exact;
  const bySegment = tables.filter((t) => t.name.split(" › ").includes(text));
  if (bySegment.length === 1) return bySegment[0]!;
  if (bySegment.length > 1) throw new Error(`table « ${text} » ambiguë ; tables : ${names}`);
  throw new Error(`table « ${text} » inconnue ; tables : ${names}`);
}
