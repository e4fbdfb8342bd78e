// The database commands as the page calls them, with their reply records.
import { invoke } from "$lib/bridge";

export type DbKind = "postgres" | "databricks";
export type DbTlsMode = "verify" | "require" | "disable";

export interface ConnSummary {
  id: string;
  kind: DbKind;
  host: string;
  port: number;
  database: string;
  user: string;
  tls: DbTlsMode;
  /** The user let the agent read through a role whose rights reach past a read-only transaction. */
  privileged_confirmed?: boolean;
}

export interface ConnInput {
  kind?: DbKind | null;
  host: string;
  port?: number | null;
  database: string;
  user: string;
  /** Null keeps the password already saved under the id. */
  password?: string | null;
  tls?: DbTlsMode | null;
}

export interface DbTestReport {
  /** `privileges`: "superuser" and the server roles held that act outside a read-only transaction. */
  /** `note`: what still runs with the role's own rights, however read-only the session. */
  tested: { server: string; user: string; database: string; read_only: boolean; ms: number; privileges?: string[]; note?: string } | null;
  connections: ConnSummary[];
  unreadable: string[];
}

export interface DbSelectResult {
  columns: string[];
  types: string[];
  rows: unknown[][];
  truncated: boolean;
  max_rows: number;
  ms: number;
}

export interface DbSchemaReport {
  tables: Array<{ name: string; kind: string; rows_estimate: number | null; columns: Array<{ name: string; data_type: string; nullable: boolean }> }>;
  foreign_keys: Array<{ table: string; column: string; ref_table: string; ref_column: string }>;
  truncated: boolean;
}

/** Lists the saved connections; with an id, forgets, tests, or tests then saves one. */
export const dbTest = (args: { id?: string; conn?: ConnInput; forget?: boolean; confirmPrivileged?: boolean } = {}): Promise<DbTestReport> =>
  invoke<DbTestReport>("db_test", args);

export const dbSelect = (id: string, sql: string, maxRows?: unknown): Promise<DbSelectResult> =>
  invoke<DbSelectResult>("db_select", maxRows === undefined || maxRows === null ? { id, sql } : { id, sql, maxRows });

export const dbSchema = (id: string): Promise<DbSchemaReport> => invoke<DbSchemaReport>("db_schema", { id });
