// One table read from a data file, and the profile records computed from it.

export type Cell = null | number | boolean | string;

export interface Formula {
  text: string;
  row: number;
}

export interface TableData {
  name: string;
  columns: string[];
  rows: Cell[][];
  /** Cells carry their own types (spreadsheets, Parquet, SQLite); absent for CSV. */
  typed?: boolean;
  /** The table's full row count when `rows` holds fewer. */
  rowCount?: number;
  /** Formula cells the file stores no value for, which a spreadsheet computes on opening. */
  uncomputed?: { count: number; first: string };
  /** Only the head of the table was read (a sheet past the inflation budget). */
  truncated?: boolean;
  /** The table's full column count when `columns` holds fewer. */
  columnCount?: number;
  formulas?: Array<Array<Formula | null>>;
}

export type ColumnType = "vide" | "entier" | "décimal" | "date" | "booléen" | "texte";

export interface ColumnProfile {
  name: string;
  type: ColumnType;
  naShare: number;
  distinct: number;
  top: Array<{ value: string; count: number }>;
  min?: string;
  max?: string;
  flags: string[];
  repeats?: number;
}

export interface TableProfile {
  name: string;
  rowCount: number;
  columns: ColumnProfile[];
  duplicateRows: number;
  rowsRead?: number;
}

export interface FileProfile {
  fileName: string;
  path: string;
  tables: TableProfile[];
  skippedTables: string[];
  notes?: string[];
  /** Only the head of the file was read: its figures hold for those rows, not for the file. */
  headOnly?: boolean;
}

/** Files read together with a data file: a SQLite database's "-wal" log and "-journal". */
export interface DataSidecars {
  wal?: Uint8Array;
  journal?: Uint8Array;
  /** Neighbours that exist but could not be read. */
  notes?: string[];
}

export interface DataProfiler {
  id: string;
  /** `fileSize` is the file's size when `bytes` holds only its head. */
  profileFile(path: string, bytes: Uint8Array, sidecars?: DataSidecars, fileSize?: number): Promise<FileProfile>;
}

export const baseName = (path: string): string => path.trim().split(/[\\/]/).filter(Boolean).at(-1) ?? path.trim();

import { extOf, isDataPath } from "$features/file-kinds";

export { isDataPath };
export const isParquetPath = (path: string): boolean => extOf(path) === "parquet";
export const isSqlitePath = (path: string): boolean => ["sqlite", "sqlite3", "db"].includes(extOf(path));
export const dataExtension = extOf;
