// The writer's tables: cells as the model gave them or as a reader read them, before any format.

export interface FormulaCell {
  /** The formula without "=", columns named in square brackets. */
  f: string;
}

export type WriterCell = null | number | boolean | string | FormulaCell;

export interface WriterTable {
  name: string;
  columns: string[];
  rows: WriterCell[][];
  /** Cells are still texts, as read from CSV. */
  untyped?: boolean;
  /** Untyped and read with ";" as separator: "1,5" is a number. */
  decimalComma?: boolean;
}

export const isFormula = (c: WriterCell): c is FormulaCell => typeof c === "object" && c !== null;

export const SOURCE_LIMIT = 50 * 1024 * 1024;
export const CELL_LIMIT = 2_000_000;
export const WIDTH_ROWS = 200;
export const SHEET_NAME_MAX = 31;
