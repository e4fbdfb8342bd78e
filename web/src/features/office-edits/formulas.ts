// Cell references inside stored formulas: moving them, and shared formula groups split into
// one formula per cell before any member changes.
import { xmlAttr, xmlEscape } from "$features/containers";
import { columnIndex } from "$features/data-tables";
import { columnLetter, QUOTED_OR_REFERENCE } from "$features/table-writer";
import { cellParts, MAX_COL, MAX_ROW, type SheetXml } from "./sheetXml";


/** Every reference's row (relative ones only are moved), in order. */
export function referenceRows(formula: string): number[] {
  const out: number[] = [];
  for (const m of formula.matchAll(QUOTED_OR_REFERENCE)) if (m[2]) out.push(Number(m[4]));
  return out;
}

/** The formula as it reads from a cell moved by (rows, cols); "$" parts stay. */
export function shiftFormula(formula: string, rows: number, cols: number): string {
  return formula.replace(QUOTED_OR_REFERENCE, (all, dc: string | undefined, letters: string | undefined, dr: string, digits: string) => {
    if (!letters) return all;
    const col = dc ? columnIndex(letters) : columnIndex(letters) + cols;
    const row = dr ? Number(digits) : Number(digits) + rows;
    if (col < 0 || col > MAX_COL || row < 1 || row > MAX_ROW) return "#REF!";
    return `${dc}${columnLetter(col)}${dr}${row}`;
  });
}

const withFormula = (cell: string, text: string): string =>
  cell
    .replace(/<v\b[^>]*>[\s\S]*?<\/v>|<v\s*\/>/, "")
    .replace(/<f\b[^>]*?(?:\/>|>[\s\S]*?<\/f>)/, `<f>${xmlEscape(text)}</f>`)
    .replace(/^(<c\b[^>]*?)\s+t="(?:str|e|b|n)"/, "$1");

/** Splits the shared formula group a cell belongs to, if any, into plain formulas. */
export function expandSharedFormula(sheet: SheetXml, row: number, col: number): void {
  const target = sheet.rows.get(row)?.cells.get(col);
  const f = target ? cellParts(target).formula : null;
  if (!f || xmlAttr(f.attrs, "t") !== "shared") return;
  const si = xmlAttr(f.attrs, "si");
  const members: Array<{ row: number; col: number; text: string }> = [];
  let master: { row: number; col: number; text: string } | null = null;
  for (const [r, sheetRow] of sheet.rows)
    for (const [c, xml] of sheetRow.cells) {
      const p = cellParts(xml).formula;
      if (!p || xmlAttr(p.attrs, "t") !== "shared" || xmlAttr(p.attrs, "si") !== si) continue;
      const member = { row: r, col: c, text: p.text };
      members.push(member);
      if (p.text && !master) master = member;
    }
  if (!master) return;
  for (const m of members) {
    const sheetRow = sheet.rows.get(m.row)!;
    const text = m === master ? master.text : shiftFormula(master.text, m.row - master.row, m.col - master.col);
    sheetRow.cells.set(m.col, withFormula(sheetRow.cells.get(m.col)!, text));
    sheetRow.changed = true;
  }
}
