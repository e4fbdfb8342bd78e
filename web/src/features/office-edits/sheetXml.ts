// A worksheet held as text: what lies around `sheetData`, and its rows and cells by number, each
// cell kept as its own XML so that what no operation touches is written back byte for byte.
import { xmlAttr, xmlUnescape } from "$features/containers";
import { columnIndex } from "$features/data-tables";
import { columnLetter } from "$features/table-writer";

export interface SheetRow {
  /** The opening tag, its `r` set. */
  open: string;
  /** Cells by column index, each its XML text. */
  cells: Map<number, string>;
  changed: boolean;
}

export interface SheetXml {
  before: string;
  after: string;
  rows: Map<number, SheetRow>;
}

export const MAX_COL = 16383;
export const MAX_ROW = 1048576;

/** An attribute set (or added) in an element's opening tag. */
export function setAttr(tag: string, name: string, value: string): string {
  const re = new RegExp(`(\\s${name.replace(/[:.]/g, "\\$&")}\\s*=\\s*)("[^"]*"|'[^']*')`);
  if (re.test(tag)) return tag.replace(re, `$1"${value}"`);
  return tag.replace(/\s*(\/?>)$/, ` ${name}="${value}"$1`);
}

export function parseAddress(text: string): { col: number; row: number } | null {
  const m = /^\$?([A-Za-z]{1,3})\$?(\d{1,7})$/.exec(text.trim());
  if (!m) return null;
  const col = columnIndex(m[1]!);
  const row = Number(m[2]);
  if (col > MAX_COL || row < 1 || row > MAX_ROW) return null;
  return { col, row };
}

export const address = (col: number, row: number): string => `${columnLetter(col)}${row}`;

export function parseSheet(xml: string): SheetXml {
  const open = /<sheetData\b[^>]*?(\/?)>/.exec(xml);
  if (!open) {
    const end = xml.lastIndexOf("</worksheet>");
    return { before: xml.slice(0, end), after: xml.slice(end), rows: new Map() };
  }
  const before = xml.slice(0, open.index);
  if (open[1] === "/") return { before, after: xml.slice(open.index + open[0].length), rows: new Map() };
  const close = xml.indexOf("</sheetData>", open.index);
  const body = xml.slice(open.index + open[0].length, close);
  const rows = new Map<number, SheetRow>();
  let rowNum = 0;
  for (const rm of body.matchAll(/<row\b([^>]*?)(?:\/>|>([\s\S]*?)<\/row>)/g)) {
    const r = Number(xmlAttr(rm[1]!, "r"));
    rowNum = Number.isInteger(r) && r > 0 ? r : rowNum + 1;
    const cells = new Map<number, string>();
    let col = -1;
    for (const cm of (rm[2] ?? "").matchAll(/<c\b([^>]*?)(?:\/>|>[\s\S]*?<\/c>)/g)) {
      const ref = xmlAttr(cm[1]!, "r");
      const at = ref ? parseAddress(ref) : null;
      col = at ? at.col : col + 1;
      cells.set(col, at ? cm[0] : setAttr(cm[0].replace(/>[\s\S]*$/, ">"), "r", address(col, rowNum)) + cm[0].replace(/^<c\b[^>]*?(\/?)>/, ""));
    }
    rows.set(rowNum, { open: setAttr(`<row${rm[1]}>`, "r", String(rowNum)), cells, changed: false });
  }
  return { before, after: xml.slice(close + "</sheetData>".length), rows };
}

// --- one cell's parts ------------------------------------------------------------------------

export interface CellParts {
  style: number | undefined;
  type: string | undefined;
  value: string | undefined;
  formula: { attrs: string; text: string } | null;
  inline: string | null;
}

export function cellParts(xml: string): CellParts {
  const attrs = /^<c\b([^>]*?)\/?>/.exec(xml)?.[1] ?? "";
  const s = xmlAttr(attrs, "s");
  const v = /<v\b[^>]*>([\s\S]*?)<\/v>/.exec(xml)?.[1];
  const f = /<f\b([^>]*?)(?:\/>|>([\s\S]*?)<\/f>)/.exec(xml);
  const is = /<is\b[^>]*>([\s\S]*?)<\/is>/.exec(xml);
  let inline: string | null = null;
  if (is) inline = [...is[1]!.matchAll(/<t\b[^>]*?(?:\/>|>([\s\S]*?)<\/t>)/g)].map((t) => xmlUnescape(t[1] ?? "")).join("");
  return {
    style: s === undefined ? undefined : Number(s),
    type: xmlAttr(attrs, "t"),
    value: v === undefined ? undefined : xmlUnescape(v),
    formula: f ? { attrs: f[1] ?? "", text: xmlUnescape(f[2] ?? "") } : null,
    inline,
  };
}

export const isFilled = (p: CellParts): boolean => (p.value !== undefined && p.value !== "") || p.formula !== null || p.inline !== null;

export function filledRange(sheet: SheetXml): { c1: number; r1: number; c2: number; r2: number } | null {
  let range: { c1: number; r1: number; c2: number; r2: number } | null = null;
  for (const [r, row] of sheet.rows)
    for (const [c, xml] of row.cells) {
      if (!isFilled(cellParts(xml))) continue;
      if (!range) range = { c1: c, r1: r, c2: c, r2: r };
      else {
        range.c1 = Math.min(range.c1, c);
        range.c2 = Math.max(range.c2, c);
        range.r1 = Math.min(range.r1, r);
        range.r2 = Math.max(range.r2, r);
      }
    }
  return range;
}

export function serializeSheet(sheet: SheetXml): string {
  const rows = [...sheet.rows].sort((a, b) => a[0] - b[0]);
  const body = rows
    .map(([, row]) => {
      const cols = [...row.cells.keys()].sort((a, b) => a - b);
      let open = row.open;
      if (row.changed && cols.length) open = setAttr(open, "spans", `${cols[0]! + 1}:${cols.at(-1)! + 1}`);
      return `${open.replace(/\s*\/>$/, ">")}${cols.map((c) => row.cells.get(c)).join("")}</row>`;
    })
    .join("");
  let before = sheet.before;
  const range = filledRange(sheet);
  if (range) {
    const ref = range.c1 === range.c2 && range.r1 === range.r2 ? address(range.c1, range.r1) : `${address(range.c1, range.r1)}:${address(range.c2, range.r2)}`;
    before = before.replace(/<dimension\b[^>]*?\/?>/, (tag) => setAttr(tag, "ref", ref));
  }
  return `${before}<sheetData>${body}</sheetData>${sheet.after}`;
}
