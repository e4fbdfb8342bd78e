// A workbook opened for editing: its sheets by name, shared strings and date styles, the sheets'
// Excel tables, and the forced recalculation written when the edits are done.
import { xmlAttr, type OfficePackage } from "$features/containers";
import { dateStyles, isDate1904, serialToText, sharedStrings, workbookSheets } from "$features/data-tables";
import { relationships, resolvePartPath } from "$features/office-readers";
import { cellParts, filledRange, isFilled, parseAddress, parseSheet, serializeSheet, setAttr, address, type CellParts, type SheetXml } from "./sheetXml";

export interface ExcelTable {
  part: string;
  xml: string;
  name: string;
  c1: number;
  r1: number;
  c2: number;
  r2: number;
  totalsRow: number | null;
  columns: string[];
}

export interface SheetRef {
  name: string;
  part: string;
}

export interface UsedRange {
  headerRow: number;
  lastRow: number;
  lastCol: number;
  firstCol: number;
  columns: string[];
}

const partText = (pkg: OfficePackage, name: string): string => (pkg.has(name) ? pkg.text(name) : "");

export class WorkbookXml {
  readonly sheets: SheetRef[];
  readonly strings: string[];
  readonly dates: Set<number>;
  /** The workbook counts its date serials from 1904-01-01. */
  readonly date1904: boolean;
  private readonly loaded = new Map<string, SheetXml>();
  private readonly tables = new Map<string, ExcelTable[]>();

  constructor(readonly pkg: OfficePackage) {
    this.sheets = workbookSheets(partText(pkg, "xl/workbook.xml"), partText(pkg, "xl/_rels/workbook.xml.rels")).filter((s) => pkg.has(s.part));
    this.strings = sharedStrings(partText(pkg, "xl/sharedStrings.xml"));
    this.dates = dateStyles(partText(pkg, "xl/styles.xml"));
    this.date1904 = isDate1904(partText(pkg, "xl/workbook.xml"));
  }

  /** The sheet named (ignoring case), the first one when no name is given. */
  sheetRef(name?: string): SheetRef {
    const wanted = (name ?? "").trim();
    const found = wanted ? this.sheets.find((s) => s.name.toLowerCase() === wanted.toLowerCase()) : this.sheets[0];
    if (!found) throw new Error(`feuille « ${wanted} » introuvable (feuilles : ${this.sheets.map((s) => s.name).join(", ")})`);
    return found;
  }

  sheet(ref: SheetRef): SheetXml {
    let doc = this.loaded.get(ref.part);
    if (!doc) this.loaded.set(ref.part, (doc = parseSheet(this.pkg.text(ref.part))));
    return doc;
  }

  addLoadedSheet(ref: SheetRef, doc: SheetXml): void {
    this.sheets.push(ref);
    this.loaded.set(ref.part, doc);
  }

  excelTables(ref: SheetRef): ExcelTable[] {
    let list = this.tables.get(ref.part);
    if (list) return list;
    list = [];
    const folder = ref.part.replace(/\/[^/]*$/, "");
    const relsPart = `${folder}/_rels/${ref.part.split("/").pop()}.rels`;
    for (const rel of relationships(partText(this.pkg, relsPart))) {
      if (!rel.type.endsWith("/table")) continue;
      const part = resolvePartPath(folder, rel.target);
      if (!this.pkg.has(part)) continue;
      const table = parseExcelTable(part, this.pkg.text(part));
      if (table) list.push(table);
    }
    this.tables.set(ref.part, list);
    return list;
  }

  /** The text a report shows for a cell. */
  cellText(xml: string | undefined): string {
    if (!xml) return "(vide)";
    const p = cellParts(xml);
    if (p.formula && p.formula.text) return `=${p.formula.text}`;
    const v = this.valueText(p);
    return v === "" ? "(vide)" : v;
  }

  valueText(p: CellParts): string {
    if (p.inline !== null) return p.inline;
    if (p.value === undefined) return "";
    if (p.type === "s") return this.strings[Number(p.value)] ?? "";
    if (p.type === "b") return p.value === "1" ? "VRAI" : "FAUX";
    if (p.type === undefined || p.type === "n") {
      if (p.style !== undefined && this.dates.has(p.style) && p.value !== "" && Number.isFinite(Number(p.value))) return serialToText(Number(p.value), this.date1904);
    }
    return p.value;
  }

  usedRange(doc: SheetXml): UsedRange {
    const range = filledRange(doc);
    if (!range) return { headerRow: 1, lastRow: 1, lastCol: -1, firstCol: 0, columns: [] };
    const header = doc.rows.get(range.r1)!;
    let firstCol = range.c2;
    for (const [c, xml] of header.cells) if (isFilled(cellParts(xml))) firstCol = Math.min(firstCol, c);
    const columns: string[] = [];
    for (let c = firstCol; c <= range.c2; c++) {
      const xml = header.cells.get(c);
      const text = xml ? this.valueText(cellParts(xml)).trim() : "";
      columns.push(text || `col_${c - firstCol + 1}`);
    }
    return { headerRow: range.r1, lastRow: range.r2, lastCol: range.c2, firstCol, columns };
  }

  /** Writes the edited sheets and tables back and makes Excel recompute every formula on opening. */
  finish(): void {
    for (const [part, doc] of this.loaded) this.pkg.setText(part, serializeSheet(doc));
    for (const list of this.tables.values()) for (const t of list) this.pkg.setText(t.part, t.xml);
    let workbook = this.pkg.text("xl/workbook.xml");
    if (/<calcPr\b/.test(workbook)) workbook = workbook.replace(/<calcPr\b[^>]*?\/?>/, (tag) => setAttr(tag, "fullCalcOnLoad", "1"));
    else {
      const after = ["</definedNames>", "</externalReferences>", "</functionGroups>", "</sheets>"].find((t) => workbook.includes(t));
      if (after) workbook = workbook.replace(after, `${after}<calcPr fullCalcOnLoad="1"/>`);
    }
    this.pkg.setText("xl/workbook.xml", workbook);
    this.pkg.remove("xl/calcChain.xml");
    const rels = "xl/_rels/workbook.xml.rels";
    if (this.pkg.has(rels)) this.pkg.setText(rels, this.pkg.text(rels).replace(/<Relationship\b[^>]*?Target="[^"]*calcChain\.xml"[^>]*?\/>/g, ""));
    this.pkg.setText("[Content_Types].xml", this.pkg.text("[Content_Types].xml").replace(/<Override\b[^>]*?PartName="\/xl\/calcChain\.xml"[^>]*?\/>/g, ""));
  }
}

function parseRange(ref: string): { c1: number; r1: number; c2: number; r2: number } | null {
  const [a, b] = ref.split(":");
  const start = parseAddress(a ?? "");
  const end = parseAddress(b ?? a ?? "");
  return start && end ? { c1: start.col, r1: start.row, c2: end.col, r2: end.row } : null;
}

function parseExcelTable(part: string, xml: string): ExcelTable | null {
  const tag = /<table\b([^>]*)>/.exec(xml)?.[1] ?? "";
  if (xmlAttr(tag, "headerRowCount") === "0") return null;
  const range = parseRange(xmlAttr(tag, "ref") ?? "");
  if (!range) return null;
  const totals = Number(xmlAttr(tag, "totalsRowCount") ?? 0) > 0;
  const columns = [...xml.matchAll(/<tableColumn\b([^>]*?)\/?>/g)].map((m) => xmlAttr(m[1]!, "name") ?? "");
  return { part, xml, name: xmlAttr(tag, "displayName") ?? xmlAttr(tag, "name") ?? part, ...range, totalsRow: totals ? range.r2 : null, columns };
}

/** Writes a table's range (and its filter's, which leaves a totals row out) into its XML. */
export function setTableRange(table: ExcelTable, c2: number, r2: number): void {
  table.c2 = c2;
  table.r2 = r2;
  if (table.totalsRow !== null) table.totalsRow = r2;
  const ref = `${address(table.c1, table.r1)}:${address(c2, r2)}`;
  const filterRef = `${address(table.c1, table.r1)}:${address(c2, table.totalsRow !== null ? r2 - 1 : r2)}`;
  table.xml = table.xml.replace(/<table\b[^>]*>/, (t) => setAttr(t, "ref", ref)).replace(/<autoFilter\b[^>]*?\/?>/, (t) => setAttr(t, "ref", filterRef));
}
