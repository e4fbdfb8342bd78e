// query_data: exact read-only questions on the project's data files (through the table query
// engine) and on the databases saved in the settings (through db_select and db_schema); and the
// saved-databases section the first agent turn adds to the model's context.
import type { DataSidecars } from "$features/data-tables";
import { failure, type ToolOutcome } from "../types";
import type { ExecutorArgs } from "../types";
import { resolveToolPath, toolHome } from "../toolPaths";
import { dbSchema, dbSelect, dbTest, type ConnSummary, type DbSchemaReport, type DbSelectResult } from "./dbCommands";

// The readers and the engine load at the first query.
const dataTables = () => import("$features/data-tables");

export type DbEngine = "postgres" | "databricks";

const COMPUTING = ["where", "group_by", "agg", "columns", "order_by", "join"];
const KNOWN = new Set([...COMPUTING, "table", "files", "distinct_by", "limit", "calc"]);
const PREVIEW_ROWS = 10;

const ENGINE_TEXT: Record<DbEngine, string> = {
  postgres: "Base PostgreSQL, lecture seule.",
  databricks: "Entrepôt Databricks SQL (Spark SQL), lecture seule ; tables nommées catalogue.schéma.table.",
};

const defined = (value: unknown): boolean => value !== undefined && value !== null;
const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** "pg:ventes", "DBX:Lake"…: a saved connection's engine and id (lower-cased); anything else is a file path. */
export function parseDbPath(path: string): { id: string; engine: DbEngine } | null {
  const m = /^(postgres|pg|databricks|dbx):([a-z0-9_-]{1,40})$/i.exec(path.trim());
  if (!m) return null;
  const prefix = m[1]!.toLowerCase();
  return { id: m[2]!.toLowerCase(), engine: prefix === "databricks" || prefix === "dbx" ? "databricks" : "postgres" };
}

export function schemaText(id: string, engine: DbEngine, schema: DbSchemaReport): string {
  const lines = [
    `<db_schema id="${id}">`,
    `${ENGINE_TEXT[engine]} Requête : query_data({path: '${engine}:${id}', query: {sql: 'SELECT …'}}) ; 200 lignes rendues (query.limit ≤ 2000) : agréger en SQL. Tout chiffre annoncé vient d'un résultat d'outil.`,
    "Tables :",
  ];
  for (const t of schema.tables ?? []) {
    const estimate = t.rows_estimate === null || t.rows_estimate === undefined ? "" : `, ~${t.rows_estimate} lignes`;
    lines.push(`- ${t.name} (${t.kind}${estimate}) : ${(t.columns ?? []).map((c) => `${c.name} ${c.data_type}`).join(", ")}`);
  }
  if (schema.truncated) lines.push("(liste tronquée à 200 tables)");
  if (schema.foreign_keys?.length) {
    lines.push("Relations :");
    for (const k of schema.foreign_keys) lines.push(`- ${k.table}.${k.column} → ${k.ref_table}.${k.ref_column}`);
  }
  lines.push("</db_schema>");
  return lines.join("\n");
}

/** What ends a cell the back end cut at its 64 KiB. */
export const CELL_CUT_MARKER = "… [valeur coupée]";
const REPLY_CAP_BYTES = 8 * 1024 * 1024;
const CELL_CAP_BYTES = 64 * 1024;

/** Why a reply is incomplete: its row cap, its 8 MiB, or long values cut in their cells. */
export function truncationNote(reply: DbSelectResult, kept: number): string {
  if (kept >= reply.max_rows) return `tronqué à ${reply.max_rows} lignes : agréger en SQL (GROUP BY) ou query.limit (≤ 2000)`;
  const cells = (reply.rows ?? []).flat();
  const cut = cells.some((c) => typeof c === "string" && c.endsWith(CELL_CUT_MARKER));
  // Every row came unless the reply came near its 8 MiB: then only cut cells are left out.
  const bytes = cells.reduce<number>((sum, c) => sum + (typeof c === "string" ? c.length : 8), 0);
  if (cut && bytes < REPLY_CAP_BYTES - CELL_CAP_BYTES)
    return "valeurs longues coupées à 64 Kio (« … [valeur coupée] ») : toutes les lignes sont là ; couper en SQL (left, substr) ou lire moins de colonnes";
  return `tronqué à ${kept} lignes (réponse limitée à 8 Mio) : moins de colonnes, couper les longues valeurs en SQL (left, substr) ou agréger`;
}

async function selectText(id: string, engine: DbEngine, reply: DbSelectResult): Promise<string> {
  const { renderQueryResult } = await dataTables();
  const rows = (reply.rows ?? []).map((row) => row.map((c) => (typeof c === "boolean" ? String(c) : c)));
  return renderQueryResult({
    columns: reply.columns ?? [],
    rows: rows as Array<Array<string | number | null>>,
    matched: rows.length,
    total: rows.length,
    scanned: `${engine}:${id} · ${reply.ms} ms`,
    notes: reply.truncated ? [truncationNote(reply, rows.length)] : [],
  });
}

export async function queryDatabase(id: string, engine: DbEngine, query: Record<string, unknown>): Promise<string> {
  const sql = query.sql;
  if (typeof sql === "string" && sql.trim()) return selectText(id, engine, await dbSelect(id, sql, query.limit));
  const others = Object.keys(query).filter((k) => k !== "table" && k !== "limit" && k !== "sql");
  if (others.length)
    throw new Error(`${engine}:${id} : écrire la requête en SQL dans query.sql (SELECT, lecture seule) ; champs non pris : ${others.join(", ")}`);
  return schemaText(id, engine, await dbSchema(id));
}

export interface QueryDataContext {
  /** The open project's folder, "" when none. */
  projectPath: string;
  /** Where relative paths start: the project (or its shell folder), else the home folder. */
  root: string;
  convId: string;
}

export async function runQueryData(input: Record<string, unknown>, context: QueryDataContext): Promise<string> {
  const path = typeof input.path === "string" ? input.path.trim() : "";
  if (!path) throw new Error("path est requis : le fichier de données à interroger.");
  const query = input.query;
  if (typeof query !== "object" || query === null || Array.isArray(query)) throw new Error("query est requis ; syntaxe : tool:query_data (read_product_docs).");
  const q = query as Record<string, unknown>;
  const db = parseDbPath(path);
  if (db) return queryDatabase(db.id, db.engine, q);

  const engine = await dataTables();
  const computing = COMPUTING.some((k) => defined(q[k]));
  if (defined(q.calc) && !computing) {
    if (typeof q.calc !== "object" || Array.isArray(q.calc)) throw new Error('calc attend un objet : {"nom": "expression"}');
    return engine.renderQueryResult(engine.runCalcOnly(q.calc as Record<string, unknown>));
  }

  const base = context.root || context.projectPath || (await toolHome()) || "";
  const asked = [path, ...(Array.isArray(q.files) ? q.files.map((f) => (f === null || f === undefined ? "" : String(f)).trim()).filter(Boolean) : [])];
  const files: Array<{ path: string; bytes: Uint8Array; sidecars: DataSidecars }> = [];
  for (const given of asked) {
    const resolved = await resolveToolPath(given, base);
    const { bytes, sidecars } = await engine.readDataFile(context.projectPath, resolved, "query", { convId: context.convId || null });
    files.push({ path: resolved, bytes, sidecars });
  }
  const tables = await engine.loadQueryTables(files);
  const unknown = Object.keys(q).filter((k) => !KNOWN.has(k));
  const prefix = unknown.length ? `[champs ignorés : ${unknown.join(", ")} ; syntaxe : tool:query_data]\n` : "";
  if (computing) return prefix + engine.renderQueryResult(engine.runTableQuery(tables, q));

  const parts: string[] = [];
  for (const f of files) parts.push((await engine.profileDataFileOffThread(f.path, f.bytes, { sidecars: f.sidecars })).text);
  if (defined(q.table) || tables.length === 1) {
    const limit = typeof q.limit === "number" && Number.isFinite(q.limit) ? Math.min(q.limit, PREVIEW_ROWS) : PREVIEW_ROWS;
    parts.push(engine.renderQueryResult(engine.runTableQuery(tables, { table: q.table, limit })));
  }
  return prefix + parts.join("\n\n");
}

export async function queryDataTool({ input, projectPath, root, context }: ExecutorArgs): Promise<ToolOutcome> {
  try {
    return { output: await runQueryData(input, { projectPath, root, convId: context.convId }), isError: false };
  } catch (err) {
    return failure(errText(err));
  }
}

// --- The saved databases in the model's context -----------------------------------------------

const SECTION_WAIT_MS = 3000;
const SUMMARY_TTL_MS = 600_000;
const SUMMARY_SCHEMAS = 6;
const SUMMARY_NAMES = 8;

/** The tables of a schema reply by schema: at most 6 schemas of 8 names. */
export function schemaSummary(schema: DbSchemaReport): string {
  const groups = new Map<string, string[]>();
  for (const t of schema.tables ?? []) {
    const dot = t.name.lastIndexOf(".");
    const key = dot < 0 ? "" : t.name.slice(0, dot);
    const names = groups.get(key) ?? [];
    names.push(dot < 0 ? t.name : t.name.slice(dot + 1));
    groups.set(key, names);
  }
  const parts = [...groups].slice(0, SUMMARY_SCHEMAS).map(([key, names]) => {
    const shown = names.slice(0, SUMMARY_NAMES).join(", ") + (names.length > SUMMARY_NAMES ? `, +${names.length - SUMMARY_NAMES}` : "");
    return key ? `${key} (${shown})` : shown;
  });
  if (groups.size > SUMMARY_SCHEMAS) parts.push(`+${groups.size - SUMMARY_SCHEMAS} schémas`);
  else if (schema.truncated) parts.push("…");
  return parts.join(" ; ");
}

const summaries = new Map<string, { at: number; text: Promise<string> }>();
let clock: () => number = () => Date.now();

export function resetSchemaSummariesForTests(now?: () => number): void {
  summaries.clear();
  clock = now ?? (() => Date.now());
}

/** One schema request per connection for 10 minutes, shared by concurrent callers; "" on failure. */
export function cachedSchemaSummary(c: ConnSummary): Promise<string> {
  const key = `${c.kind}:${c.id}:${c.host}:${c.database}`;
  const now = clock();
  const known = summaries.get(key);
  if (known && now - known.at < SUMMARY_TTL_MS) return known.text;
  const entry = {
    at: now,
    text: dbSchema(c.id).then(schemaSummary, (err: unknown) => {
      if (summaries.get(key) === entry) summaries.delete(key);
      console.warn(`[db] schéma de ${c.kind}:${c.id} illisible :`, err);
      return "";
    }),
  };
  summaries.set(key, entry);
  return entry.text;
}

/** The saved connections with their schema summaries, waiting at most 3 s for them; "" when none. */
export async function savedDatabasesSection(): Promise<string> {
  let connections: ConnSummary[];
  try {
    connections = (await dbTest()).connections ?? [];
  } catch (err) {
    console.warn("[db] liste des bases illisible :", err);
    return "";
  }
  if (!connections.length) return "";
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<string>((resolve) => (timer = setTimeout(() => resolve(""), SECTION_WAIT_MS)));
  try {
    const lines = await Promise.all(
      connections.map(async (c) => {
        const summary = await Promise.race([cachedSchemaSummary(c), late]);
        return `- ${c.kind}:${c.id}${summary ? ` : ${summary}` : ""}`;
      }),
    );
    return [
      "Bases enregistrées (lecture seule ; y chercher avant de dire une donnée introuvable) — query_data({path}) rend le schéma, puis query: {sql: 'SELECT …'} :",
      ...lines,
    ].join("\n");
  } finally {
    clearTimeout(timer);
  }
}
