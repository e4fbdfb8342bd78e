// The shape every spreadsheet reader gives its sheets: leading empty rows dropped, the header,
// rows padded to the widest, empty rows left out.
import { headerNames } from "./csv";
import type { Cell, Formula, TableData } from "./types";

export interface RawSheet {
  name: string;
  rows: Cell[][];
  formulas?: Array<Array<Formula | null>>;
}

const isEmpty = (c: Cell) => c === null || c === "";

export function normalizeSheet(sheet: RawSheet): TableData {
  let first = 0;
  while (first < sheet.rows.length && sheet.rows[first]!.every((c) => c === null)) first++;
  const rows = sheet.rows.slice(first);
  const formulas = sheet.formulas?.slice(first);
  const width = rows.reduce((w, r) => Math.max(w, r.length), 0);
  const header = rows[0] ?? [];
  const columns = headerNames(Array.from({ length: width }, (_v, i) => header[i] ?? null));
  const outRows: Cell[][] = [];
  const outFormulas: Array<Array<Formula | null>> = [];
  let anyFormula = false;
  for (let r = 1; r < rows.length; r++) {
    const row = rows[r]!;
    const f = formulas?.[r] ?? [];
    const hasFormula = f.some((x) => x);
    if (!hasFormula && row.every(isEmpty)) continue;
    anyFormula ||= hasFormula;
    outRows.push(Array.from({ length: width }, (_v, i) => row[i] ?? null));
    outFormulas.push(Array.from({ length: width }, (_v, i) => f[i] ?? null));
  }
  const table: TableData = { name: sheet.name, columns, rows: outRows, typed: true };
  if (anyFormula) table.formulas = outFormulas;
  return table;
}
