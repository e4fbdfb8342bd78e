// Whole-table operations applied before a new table file is written; each answers its report line.
import { convertRows, displayText, typeDecimalCommaColumns } from "./cells";
import type { WriterTable } from "./types";

type Op = Record<string, unknown>;

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

function targetTable(tables: WriterTable[], op: Op): WriterTable {
  if (!tables.length) throw new Error("aucune table : donne `source` ou `sheets`");
  const name = text(op.sheet);
  if (!name) return tables[0]!;
  const found = tables.find((t) => t.name === name);
  if (!found) throw new Error(`feuille inconnue « ${name} » (${tables.map((t) => t.name).join(", ")})`);
  return found;
}

function columnIndexes(table: WriterTable, names: unknown): number[] | null {
  if (!Array.isArray(names)) return null;
  return names.map((n) => {
    const name = String(n);
    const i = table.columns.indexOf(name);
    if (i < 0) throw new Error(`colonne inconnue « ${name} » dans ${table.name} (${table.columns.join(", ")})`);
    return i;
  });
}

function addColumn(table: WriterTable, op: Op, xlsx: boolean): string {
  const name = text(op.name);
  if (!name) throw new Error("add_column : `name` requis");
  if (table.columns.includes(name)) throw new Error(`add_column : « ${name} » existe déjà`);
  if (!xlsx) throw new Error("add_column : formule, donc sortie .xlsx seulement");
  const formula = text(op.formula).replace(/^=/, "");
  if (!formula) throw new Error("add_column : `formula` requise");
  table.columns.push(name);
  for (const row of table.rows) row.push({ f: formula });
  return `${table.name} : colonne « ${name} » ajoutée`;
}

function appendRows(table: WriterTable, op: Op, xlsx: boolean): string {
  const rows = convertRows(op.rows, table.columns.length, xlsx);
  table.rows.push(...rows);
  if (xlsx && !table.untyped) typeDecimalCommaColumns(table.rows);
  return `${table.name} : ${rows.length} ligne(s) ajoutée(s)`;
}

function dedupe(table: WriterTable, op: Op): string {
  const given = columnIndexes(table, op.columns);
  const keys = given ?? table.columns.map((_c, i) => i);
  const whole = (row: WriterTable["rows"][number]) => row.map(displayText).join("\u0000");
  const kept = new Map<string, WriterTable["rows"][number]>();
  const rows: WriterTable["rows"] = [];
  let removed = 0;
  let differing = 0;
  for (const row of table.rows) {
    const key = keys.map((i) => displayText(row[i] ?? null)).join("\u0000");
    const first = kept.get(key);
    if (!first) {
      kept.set(key, row);
      rows.push(row);
      continue;
    }
    removed++;
    if (whole(first) !== whole(row)) differing++;
  }
  table.rows = rows;
  let line = `${table.name} : ${removed} doublon(s) retiré(s)`;
  if (given) line += ` sur ${given.map((i) => table.columns[i]).join(", ")}`;
  line += " (1re occurrence gardée";
  if (removed) line += differing ? `, dont ${differing} différent(s) de la ligne gardée sur d'autres colonnes` : ", tous identiques à la ligne gardée";
  return `${line})`;
}

function dropColumns(table: WriterTable, op: Op): string {
  const drop = new Set(columnIndexes(table, op.columns) ?? []);
  table.columns = table.columns.filter((_c, i) => !drop.has(i));
  table.rows = table.rows.map((row) => row.filter((_c, i) => !drop.has(i)));
  return `${table.name} : ${drop.size} colonne(s) retirée(s)`;
}

/** Applies one operation to the table it names; throws its refusal text. */
export function applyTableOp(tables: WriterTable[], op: Op, xlsx: boolean): string {
  const kind = typeof op?.op === "string" ? op.op : String(op?.op ?? "");
  const known = ["add_column", "append_rows", "dedupe", "drop_columns"];
  if (!known.includes(kind)) throw new Error(`opération inconnue « ${kind} »`);
  const table = targetTable(tables, op);
  if (kind === "add_column") return addColumn(table, op, xlsx);
  if (kind === "append_rows") return appendRows(table, op, xlsx);
  if (kind === "dedupe") return dedupe(table, op);
  return dropColumns(table, op);
}
