// CSV output: a BOM, CR LF after every row, quoting only where a cell needs it.
import { isFormula, type WriterTable } from "./types";

export function buildCsv(table: WriterTable, separator = ","): string {
  const field = (cell: WriterTable["rows"][number][number]): string => {
    if (cell === null) return "";
    if (isFormula(cell)) throw new Error("formules : sortie .xlsx seulement");
    const t = String(cell);
    return t.includes('"') || t.includes("\r") || t.includes("\n") || t.includes(separator) ? `"${t.replace(/"/g, '""')}"` : t;
  };
  const lines = [table.columns, ...table.rows].map((row) => row.map(field).join(separator) + "\r\n");
  return "\uFEFF" + lines.join("");
}
