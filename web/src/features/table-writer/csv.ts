// CSV output: a BOM, CR LF after every row, quoting only where a cell needs it.
import { csvSafeText } from "./formulaSafety";
import { isFormula, type WriterTable } from "./types";

// Text cells a spreadsheet would run as formulas get a leading apostrophe; numbers stay as they are.
export function buildCsv(table: WriterTable, separator = ","): string {
  const field = (cell: WriterTable["rows"][number][number]): string => {
    if (cell === null) return "";
    if (isFormula(cell)) throw new Error("formules : sortie .xlsx seulement");
    const t = typeof cell === "string" ? csvSafeText(cell, table.decimalComma ?? separator === ";") : String(cell);
    return t.includes('"') || t.includes("\r") || t.includes("\n") || t.includes(separator) ? `"${t.replace(/"/g, '""')}"` : t;
  };
  const lines = [table.columns, ...table.rows].map((row) => row.map(field).join(separator) + "\r\n");
  return "\uFEFF" + lines.join("");
}
