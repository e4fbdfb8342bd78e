// write_file's route for new .xlsx and .csv files: tables from `source` and/or `sheets`, the
// operations, the file written through the guarded writer and read back with the same readers.
import { columnIndex, dataProfileEnabled, decodeText, readCsv, readXlsx, sniffDelimiter, type TableData } from "$features/data-tables";
import { convertRows, typeDecimalCommaColumns } from "./cells";
import { QUOTED_OR_REFERENCE } from "./formula";
import { applyTableOp } from "./ops";
import { buildCsv } from "./csv";
import { buildXlsx } from "./xlsx";
import { csvNeedsQuote, neutralizeFormulas } from "./formulaSafety";
import {
  errorMessage,
  guardRefusal,
  isAbsolutePath,
  plainGuardedWriter,
  readForTool,
  resolveForTool,
  toolFailure,
  type OutputToolContext,
  type ToolResult,
} from "./context";
import { CELL_LIMIT, isFormula, SOURCE_LIMIT, type WriterCell, type WriterTable } from "./types";

export const MODULE_OFF_TEXT =
  "Module « Fichiers déposés » désactivé : demande à l'utilisateur de l'activer (Réglages › Connecteurs › Fichiers déposés ; open_settings « connectors »), puis relance write_file ; jamais par le terminal ni un script.";

export interface TableFileArgs {
  path?: unknown;
  source?: unknown;
  sheets?: unknown;
  ops?: unknown;
  overwrite?: unknown;
}

const fileStem = (path: string): string => (path.replace(/\\/g, "/").split("/").pop() ?? path).replace(/\.[^.]*$/, "");

/** A source cell's formula in column names, or null when it reaches outside its own row or columns. */
export function formulaByColumns(text: string, row: number, columns: readonly string[]): string | null {
  if (text.includes(":") || text.includes("!")) return null;
  let ok = true;
  const out = text.replace(QUOTED_OR_REFERENCE, (all, _d, letters: string | undefined, _r, digits: string) => {
    if (!letters) return all;
    const col = columnIndex(letters);
    if (Number(digits) !== row || col >= columns.length) ok = false;
    return `[${columns[col] ?? ""}]`;
  });
  return ok ? out : null;
}

function fromSource(table: TableData, csvSeparator: string | null): WriterTable {
  const rows: WriterCell[][] = table.rows.map((row, r) =>
    row.map((cell, c) => {
      const f = table.formulas?.[r]?.[c];
      const byName = f ? formulaByColumns(f.text, f.row, table.columns) : null;
      return byName !== null ? { f: byName } : cell;
    }),
  );
  const out: WriterTable = { name: table.name, columns: [...table.columns], rows };
  if (csvSeparator !== null) {
    out.untyped = true;
    if (csvSeparator === ";") out.decimalComma = true;
  }
  return out;
}

async function readSource(ctx: OutputToolContext, absPath: string, given: string): Promise<{ tables: WriterTable[]; separator: string }> {
  const bytes = await readForTool(ctx, absPath);
  if (bytes.length > SOURCE_LIMIT) throw new Error(`source > 50 Mo : ${given}`);
  if (/\.xlsx$/i.test(absPath)) return { tables: (await readXlsx(bytes)).map((t) => fromSource(t, null)), separator: "," };
  const text = decodeText(bytes);
  const separator = /\.tsv$/i.test(absPath) ? "\t" : sniffDelimiter(text);
  return { tables: [fromSource(readCsv(text, fileStem(absPath), separator), separator)], separator };
}

function inlineSheets(sheets: unknown[], tables: WriterTable[], xlsx: boolean): void {
  sheets.forEach((entry, i) => {
    const sheet = (entry && typeof entry === "object" ? entry : {}) as Record<string, unknown>;
    if (!Array.isArray(sheet.columns)) throw new Error("chaque feuille de `sheets` demande `columns`");
    const name = typeof sheet.name === "string" && sheet.name.trim() ? sheet.name.trim() : `Feuille${i + 1}`;
    if (tables.some((t) => t.name === name)) throw new Error(`feuille « ${name} » déjà présente`);
    const columns = sheet.columns.map((c) => String(c ?? ""));
    const rows = convertRows(sheet.rows, columns.length, xlsx);
    if (xlsx) typeDecimalCommaColumns(rows);
    tables.push({ name, columns, rows });
  });
}

async function readBack(ctx: OutputToolContext, absPath: string, xlsx: boolean, separator: string): Promise<TableData[]> {
  const bytes = await readForTool(ctx, absPath);
  return xlsx ? readXlsx(bytes) : [readCsv(decodeText(bytes), fileStem(absPath), separator)];
}

function csvQuoteNote(table: WriterTable, separator: string): string | null {
  const comma = table.decimalComma ?? separator === ";";
  const count = [table.columns, ...table.rows].reduce((n, row) => n + row.filter((c) => typeof c === "string" && csvNeedsQuote(c, comma)).length, 0);
  return count ? `${count} cellule(s) commençant par = + - @, tabulation ou retour chariot, précédée(s) d'une apostrophe pour rester du texte` : null;
}

const tableSummary = (t: TableData): string =>
  `${t.name} ${t.rows.length} × ${t.columns.length}${t.columns.length <= 15 ? ` (${t.columns.join(", ")})` : ""}`;

export async function writeTableFileTool(args: TableFileArgs, ctx: OutputToolContext): Promise<ToolResult> {
  if (!dataProfileEnabled()) return toolFailure(MODULE_OFF_TEXT);
  const path = typeof args.path === "string" ? args.path.trim() : "";
  const source = typeof args.source === "string" ? args.source.trim() : "";
  if (!/\.(xlsx|csv)$/i.test(path)) return toolFailure("`path` doit finir par .xlsx ou .csv");
  if (!ctx.projectPath) {
    for (const p of [path, source]) if (p && !isAbsolutePath(p)) return toolFailure(`aucun projet ouvert : chemin absolu requis (${p})`);
  }
  try {
    const absPath = await resolveForTool(ctx, path, false);
    const refusal = await guardRefusal(ctx, absPath);
    if (refusal) return toolFailure(refusal);
    const xlsx = /\.xlsx$/i.test(path);
    const tables: WriterTable[] = [];
    let separator = ",";
    let sourcePath: string | null = null;
    if (source) {
      sourcePath = await resolveForTool(ctx, source, true);
      const read = await readSource(ctx, sourcePath, source);
      tables.push(...read.tables);
      separator = read.separator;
    }
    if (Array.isArray(args.sheets)) inlineSheets(args.sheets, tables, xlsx);
    if (!tables.length) throw new Error("rien à écrire : donne `source` ou `sheets`");
    const ops = Array.isArray(args.ops) ? args.ops : [];
    const opLines = ops.map((op) => applyTableOp(tables, (op ?? {}) as Record<string, unknown>, xlsx));
    const cells = tables.reduce((n, t) => n + t.rows.length * t.columns.length, 0);
    if (cells > CELL_LIMIT) throw new Error(`${cells} cellules : au-delà de ${CELL_LIMIT}`);
    if (!xlsx && tables.length > 1) throw new Error(`CSV = une seule table, ${tables.length} ici : écris un .xlsx`);
    const safety = xlsx ? neutralizeFormulas(tables) : csvQuoteNote(tables[0]!, separator);
    const bytes = xlsx ? await buildXlsx(tables) : new TextEncoder().encode(buildCsv(tables[0]!, separator));
    const writer = ctx.writeGuarded ?? plainGuardedWriter;
    const writerLines = await writer(absPath, path, bytes, args.overwrite === true, ctx.projectPath || null, ctx.convId, sourcePath);
    const back = await readBack(ctx, absPath, xlsx, separator);
    const lines = [`${path} écrit (${bytes.length} octets) · relu : ${back.map(tableSummary).join(" · ")}`, ...opLines, ...writerLines];
    if (safety) lines.push(safety);
    if (xlsx && tables.some((t) => t.rows.some((r) => r.some(isFormula))))
      lines.push("formules : valeur en cache si arithmétique simple, sinon calculée à l'ouverture");
    return { output: lines.join("\n"), isError: false };
  } catch (err) {
    return toolFailure(errorMessage(err));
  }
}

