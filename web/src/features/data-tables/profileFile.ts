// The data profile of one file: its tables read by kind, profiled, rendered within budget.
import { decodeText, readCsv } from "./csv";
import { readNumbers } from "./numbers";
import { readOds } from "./ods";
import { readParquet } from "./parquet";
import { profileTable } from "./profile";
import { renderFileProfile, PROFILE_BUDGET, QUERY_HINT } from "./render";
import { readSqlite } from "./sqlite";
import { estimateTokens } from "./tokens";
import { readXlsx } from "./xlsx";
import { baseName, dataExtension, isParquetPath, isSqlitePath, type Cell, type DataProfiler, type DataSidecars, type FileProfile, type TableData } from "./types";

import { PROFILE_MAX_BYTES, PROFILE_MAX_COLUMNS, PROFILE_ROW_LIMIT, SHEETS_PROFILED, SQLITE_TABLES } from "./limits";

export { PROFILE_ROW_LIMIT };

const megabytes = (n: number) => (n / (1024 * 1024)).toLocaleString("fr-FR", { maximumFractionDigits: 1 });

/**
 * The head of a delimited text file a profile reads: within the byte bound, cut after its last
 * line break when that keeps most of it, else before a character that would be split.
 */
export function profiledHead(bytes: Uint8Array, fileSize = bytes.length): { head: Uint8Array; note?: string } {
  if (bytes.length <= PROFILE_MAX_BYTES && fileSize <= bytes.length) return { head: bytes };
  let cut = bytes.lastIndexOf(0x0a, Math.min(bytes.length, PROFILE_MAX_BYTES) - 1) + 1;
  if (cut < Math.min(bytes.length, PROFILE_MAX_BYTES) / 2) {
    cut = Math.min(bytes.length, PROFILE_MAX_BYTES);
    while (cut > 0 && (bytes[cut]! & 0xc0) === 0x80) cut--;
  }
  const head = bytes.subarray(0, cut);
  return { head, note: `Profil calculé sur les ${megabytes(head.length)} premiers Mo du fichier (${megabytes(Math.max(fileSize, bytes.length))} Mo) : lignes et valeurs de cette partie seulement` };
}

/** `partial` (the profile) reads a workbook too large to inflate whole on the rows its budget allows. */
export async function readTables(path: string, bytes: Uint8Array, maxColumns?: number, partial = false): Promise<TableData[]> {
  const ext = dataExtension(path);
  if (ext === "xlsx") return readXlsx(bytes, { partial });
  if (ext === "ods") return readOds(bytes);
  if (ext === "numbers") return readNumbers(bytes);
  return [readCsv(decodeText(bytes), baseName(path), ext === "tsv" ? "\t" : undefined, maxColumns)];
}

/** The table with at most the profiled columns, and the note that says so. */
function withProfiledColumns(table: TableData, notes: string[]): TableData {
  const total = table.columnCount ?? table.columns.length;
  if (total <= PROFILE_MAX_COLUMNS) return table;
  notes.push(`${table.name} : profil calculé sur les ${PROFILE_MAX_COLUMNS} premières colonnes sur ${total}`);
  if (table.columns.length <= PROFILE_MAX_COLUMNS) return table;
  return {
    ...table,
    columns: table.columns.slice(0, PROFILE_MAX_COLUMNS),
    rows: table.rows.map((r) => r.slice(0, PROFILE_MAX_COLUMNS)),
    formulas: table.formulas?.map((r) => r.slice(0, PROFILE_MAX_COLUMNS)),
  };
}

function sqliteProfile(path: string, bytes: Uint8Array, sidecars: DataSidecars): FileProfile {
  const db = readSqlite(bytes, { ...sidecars, name: baseName(path) });
  const tables = db.tables.slice(0, SQLITE_TABLES);
  const cutNotes: string[] = [];
  const profiles = tables.map((t) => {
    const rows: Cell[][] = [];
    let count = 0;
    for (const row of db.rows(t)) {
      if (count++ < PROFILE_ROW_LIMIT) rows.push(row);
    }
    if (count > PROFILE_ROW_LIMIT) cutNotes.push(`${t.name} : profil calculé sur les ${PROFILE_ROW_LIMIT} premières lignes`);
    return profileTable({ name: t.name, columns: t.columns.map((c) => c.name), rows, typed: true, rowCount: count });
  });
  const keys = db.tables.flatMap((t) => t.foreignKeys.map((k) => `${t.name}.${k.from} → ${k.table}.${k.to}`));
  const notes = [keys.length ? `Relations (clés étrangères déclarées) : ${keys.join(" ; ")}` : "Aucune clé étrangère déclarée", ...db.warnings, ...(sidecars.notes ?? []), ...cutNotes];
  if (db.views.length) notes.push(`Vues (non profilées) : ${db.views.join(", ")}`);
  return { fileName: baseName(path), path, tables: profiles, skippedTables: db.tables.slice(SQLITE_TABLES).map((t) => t.name), notes };
}

export const nativeProfiler: DataProfiler = {
  id: "ts-natif",
  async profileFile(path, bytes, sidecars = {}, fileSize = bytes.length) {
    if (isSqlitePath(path)) return sqliteProfile(path, bytes, sidecars);
    if (isParquetPath(path)) {
      const { table, notes } = await readParquet(bytes, baseName(path), PROFILE_ROW_LIMIT);
      return { fileName: baseName(path), path, tables: [profileTable(table)], skippedTables: [], notes };
    }
    const notes: string[] = [];
    const { head, note } = dataExtension(path) === "csv" || dataExtension(path) === "tsv" ? profiledHead(bytes, fileSize) : { head: bytes };
    if (note) notes.push(note);
    const tables = await readTables(path, head, PROFILE_MAX_COLUMNS, true);
    for (const t of tables.slice(0, SHEETS_PROFILED)) {
      if (t.uncomputed)
        notes.push(`${t.name} : ${t.uncomputed.count} formule(s) sans valeur enregistrée, non calculées ici (la première : ${t.uncomputed.first}) ; un tableur les calcule à l'ouverture`);
      if (t.truncated) notes.push(`${t.name} : profil calculé sur les ${t.rows.length} premières lignes (feuille trop volumineuse pour être décompressée en entier)`);
    }
    return {
      fileName: baseName(path),
      path,
      tables: tables.slice(0, SHEETS_PROFILED).map((t) => profileTable(withProfiledColumns(t, notes))),
      skippedTables: tables.slice(SHEETS_PROFILED).map((t) => t.name),
      ...(notes.length ? { notes } : {}),
      ...(note ? { headOnly: true } : {}),
    };
  },
};

export interface DataFileProfile {
  text: string;
  tokens: number;
  rows: number;
  columns: number;
  tables: number;
}

export async function profileDataFile(
  path: string,
  bytes: Uint8Array,
  profiler: DataProfiler = nativeProfiler,
  hint: string = QUERY_HINT,
  sidecars: DataSidecars = {},
  fileSize = bytes.length,
): Promise<DataFileProfile> {
  const profile = await profiler.profileFile(path, bytes, sidecars, fileSize);
  const text = renderFileProfile(profile, PROFILE_BUDGET, undefined, hint);
  return {
    text,
    tokens: estimateTokens(text.length),
    rows: profile.tables.reduce((n, t) => n + t.rowCount, 0),
    columns: profile.tables.reduce((n, t) => n + t.columns.length, 0),
    tables: profile.tables.length,
  };
}
