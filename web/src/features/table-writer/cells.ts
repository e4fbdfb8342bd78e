// Cell values from the model's rows, and the plain-number reading shared with the in-place edits.
import { isFormula, type WriterCell } from "./types";

const PLAIN_NUMBER = /^-?(?:0|[1-9]\d{0,14})(?:\.\d{0,15})?$/;
const PLAIN_NUMBER_COMMA = /^-?(?:0|[1-9]\d{0,14})(?:[.,]\d{0,15})?$/;

/** A text that is a plain decimal number (no exponent, no thousands separator), else null. */
export function plainNumber(text: string, decimalComma = false): number | null {
  if (!(decimalComma ? PLAIN_NUMBER_COMMA : PLAIN_NUMBER).test(text)) return null;
  return Number(text.replace(",", "."));
}

/** One value of a row given by the model, for a table written as .xlsx or as .csv. */
export function convertCell(value: unknown, xlsx: boolean): WriterCell {
  if (value === null || value === undefined || value === "") return null;
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "boolean") return value;
  const text = typeof value === "string" ? value : JSON.stringify(value);
  if (!xlsx) return text;
  if (text.startsWith("'")) return text.slice(1);
  if (text.length >= 2 && text.startsWith("=")) return { f: text.slice(1) };
  return plainNumber(text) ?? text;
}

/**
 * In a column whose values are all numbers or decimal-comma numbers ("7,25"), the latter become
 * numbers too, so that formulas over the column compute; a column holding any other text keeps it.
 */
export function typeDecimalCommaColumns(rows: WriterCell[][]): void {
  const width = rows.reduce((w, r) => Math.max(w, r.length), 0);
  for (let col = 0; col < width; col++) {
    let commas = 0;
    let numeric = true;
    for (const row of rows) {
      const cell = row[col] ?? null;
      if (cell === null || typeof cell === "number") continue;
      if (typeof cell === "string" && cell.includes(",") && PLAIN_NUMBER_COMMA.test(cell)) commas++;
      else {
        numeric = false;
        break;
      }
    }
    if (!numeric || commas === 0) continue;
    for (const row of rows) {
      const cell = row[col];
      if (typeof cell === "string") row[col] = plainNumber(cell, true);
    }
  }
}

/** Rows as arrays (a single value is a one-cell row), converted and padded to the columns. */
export function convertRows(rows: unknown, width: number, xlsx: boolean): WriterCell[][] {
  const list = Array.isArray(rows) ? rows : [];
  return list.map((row) => {
    const cells = (Array.isArray(row) ? row : [row]).map((v) => convertCell(v, xlsx));
    if (cells.length > width) throw new Error(`ligne de ${cells.length} cellules pour ${width} colonnes`);
    while (cells.length < width) cells.push(null);
    return cells;
  });
}

/** The text a cell shows: formulas with their "=". */
export function displayText(cell: WriterCell): string {
  if (cell === null) return "";
  if (isFormula(cell)) return `=${cell.f}`;
  return String(cell);
}
