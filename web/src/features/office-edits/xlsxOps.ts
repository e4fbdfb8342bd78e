// Edits of a workbook in place: set a cell, add a computed column, append rows, add a sheet.
import { xmlAttr, xmlText, type OfficePackage } from "$features/containers";
import { textToSerial } from "$features/data-tables";
import {
  columnLetter,
  formulaCallsOut,
  inlineStringCell,
  plainNumber,
  resolveColumnFormula,
  SHEET_CONTENT_TYPE,
  WORKSHEET_REL_TYPE,
  type ColumnLookup,
} from "$features/table-writer";
import { expandSharedFormula, referenceRows, shiftFormula } from "./formulas";
import { address, cellParts, isFilled, parseAddress, parseSheet, setAttr, type SheetXml } from "./sheetXml";
import { setTableRange, WorkbookXml, type SheetRef, type UsedRange } from "./workbook";

type Op = Record<string, unknown>;

/** A model formula that would reach outside the workbook where the file is opened is refused. */
function checkedFormula(formula: string): string {
  const why = formulaCallsOut(formula);
  if (why) throw new Error(`formule refusée : elle appelle l'extérieur du classeur (${why}) : =${formula}`);
  return formula;
}

/** A cell's XML for a value given by the model, keeping the old cell's style. */
export function cellXml(ref: string, value: unknown, style: number | undefined, dates: ReadonlySet<number>, date1904 = false): string {
  const s = style === undefined ? "" : ` s="${style}"`;
  if (value === null || value === undefined || value === "") return `<c r="${ref}"${s}/>`;
  if (typeof value === "boolean") return `<c r="${ref}"${s} t="b"><v>${value ? 1 : 0}</v></c>`;
  if (typeof value === "number") return Number.isFinite(value) ? `<c r="${ref}"${s}><v>${value}</v></c>` : `<c r="${ref}"${s}/>`;
  const text = typeof value === "string" ? value : JSON.stringify(value);
  if (text.length >= 2 && text.startsWith("=")) return `<c r="${ref}"${s}><f>${xmlText(checkedFormula(text.slice(1)))}</f></c>`;
  if (text.startsWith("'")) return inlineStringCell(ref, text.slice(1), style);
  const n = plainNumber(text);
  if (n !== null) return `<c r="${ref}"${s}><v>${n}</v></c>`;
  const date = textToSerial(text, date1904);
  if (date && style !== undefined && dates.has(style)) return `<c r="${ref}"${s}><v>${date.serial}</v></c>`;
  return inlineStringCell(ref, text, style);
}

const styleOf = (xml: string | undefined): number | undefined => (xml ? cellParts(xml).style : undefined);

function putCell(sheet: SheetXml, row: number, col: number, xml: string): void {
  let r = sheet.rows.get(row);
  if (!r) sheet.rows.set(row, (r = { open: `<row r="${row}">`, cells: new Map(), changed: true }));
  r.cells.set(col, xml);
  r.changed = true;
}

const plural = (n: number, one: string, many: string) => (n > 1 ? many : one);

function lookupFor(range: UsedRange): ColumnLookup {
  return {
    columns: range.columns,
    letterOf(name) {
      let i = range.columns.indexOf(name);
      if (i < 0) {
        const same = range.columns.flatMap((c, k) => (c.toLowerCase() === name.toLowerCase() ? [k] : []));
        if (same.length === 1) i = same[0]!;
      }
      return i < 0 ? undefined : columnLetter(range.firstCol + i);
    },
    unknown: (formula, name) => `formule « ${formula} » : colonne inconnue [${name}] (colonnes : ${range.columns.join(", ")})`,
  };
}

/** A total: an Excel table's totals row, or a row holding a range formula or SUBTOTAL. */
function totalFormula(wb: WorkbookXml, ref: SheetRef, sheet: SheetXml, row: number): string | null {
  const cells = sheet.rows.get(row)?.cells;
  if (!cells) return null;
  const formulas = [...cells.values()].map((x) => cellParts(x).formula?.text ?? "").filter(Boolean);
  const ranged = formulas.find((f) => f.includes(":") || /SUBTOTAL\(/i.test(f));
  if (ranged) return ranged;
  if (wb.excelTables(ref).some((t) => t.totalsRow === row)) return formulas[0] ?? "";
  return null;
}

const rowIsEmpty = (sheet: SheetXml, row: number) => ![...(sheet.rows.get(row)?.cells.values() ?? [])].some((x) => isFilled(cellParts(x)));

function setCell(wb: WorkbookXml, op: Op): string {
  const given = typeof op.cell === "string" ? op.cell.trim() : "";
  const m = /^(?:'((?:[^']|'')+)'|([^'!]+))!(.+)$/.exec(given);
  const sheetName = m ? (m[1]?.replace(/''/g, "'") ?? m[2]!) : typeof op.sheet === "string" ? op.sheet : undefined;
  const at = parseAddress(m ? m[3]! : given);
  if (!at) throw new Error(`set_cell : \`cell\` attendu comme B3, reçu « ${given} »`);
  const ref = wb.sheetRef(sheetName);
  const sheet = wb.sheet(ref);
  const addr = address(at.col, at.row);
  const current = sheet.rows.get(at.row)?.cells.get(at.col);
  const f = current ? cellParts(current).formula : null;
  if (f && xmlAttr(f.attrs, "t") === "array") throw new Error(`set_cell : ${addr} porte une formule matricielle, non modifiable ici`);
  expandSharedFormula(sheet, at.row, at.col);
  const old = sheet.rows.get(at.row)?.cells.get(at.col);
  const before = wb.cellText(old);
  const xml = cellXml(addr, op.value, styleOf(old), wb.dates, wb.date1904);
  putCell(sheet, at.row, at.col, xml);
  return `${ref.name}!${addr} : ${before} → ${wb.cellText(xml)}`;
}

function addColumn(wb: WorkbookXml, op: Op): string {
  const name = typeof op.name === "string" ? op.name.trim() : "";
  if (!name) throw new Error("add_column : `name` requis");
  const formula = (typeof op.formula === "string" ? op.formula.trim() : "").replace(/^=/, "");
  if (!formula) throw new Error("add_column : `formula` requise (ex. =[prix]*[quantité])");
  checkedFormula(formula);
  const ref = wb.sheetRef(typeof op.sheet === "string" ? op.sheet : undefined);
  const sheet = wb.sheet(ref);
  const range = wb.usedRange(sheet);
  if (range.columns.includes(name)) throw new Error(`add_column : la colonne « ${name} » existe déjà`);
  const lookup = lookupFor(range);
  const col = range.lastCol + 1;
  const letter = columnLetter(col);
  // Every row is resolved before anything changes, so a bad name leaves the sheet as it was.
  const planned: Array<{ row: number; text: string }> = [];
  const totals: number[] = [];
  for (let row = range.headerRow + 1; row <= range.lastRow; row++) {
    if (rowIsEmpty(sheet, row)) continue;
    if (totalFormula(wb, ref, sheet, row) !== null) {
      totals.push(row);
      continue;
    }
    planned.push({ row, text: resolveColumnFormula(formula, row, lookup) });
  }
  const tables = wb.excelTables(ref).filter((t) => t.c2 === range.lastCol && t.r1 === range.headerRow);
  for (const t of tables) if (t.columns.includes(name)) throw new Error(`add_column : le tableau a déjà une colonne « ${name} »`);
  const headerCells = sheet.rows.get(range.headerRow)?.cells ?? new Map<number, string>();
  putCell(sheet, range.headerRow, col, inlineStringCell(address(col, range.headerRow), name, styleOf(headerCells.get(range.lastCol))));
  for (const p of planned) {
    const style = styleOf(sheet.rows.get(p.row)?.cells.get(range.lastCol));
    putCell(sheet, p.row, col, `<c r="${address(col, p.row)}"${style === undefined ? "" : ` s="${style}"`}><f>${xmlText(p.text)}</f></c>`);
  }
  copyColumnWidth(sheet, range.lastCol, col);
  for (const t of tables) {
    const ids = [...t.xml.matchAll(/<tableColumn\b[^>]*?\sid="(\d+)"/g)].map((m) => Number(m[1]));
    const next = Math.max(0, ...ids) + 1;
    t.xml = t.xml
      .replace(/<\/tableColumns>/, `<tableColumn id="${next}" name="${xmlText(name)}"/></tableColumns>`)
      .replace(/<tableColumns\b[^>]*>/, (tag) => setAttr(tag, "count", String(t.columns.length + 1)));
    t.columns.push(name);
    setTableRange(t, col, t.r2);
  }
  let line = `${ref.name} : colonne ${letter} « ${name} » = ${formula} sur ${planned.length} ${plural(planned.length, "ligne", "lignes")}`;
  if (totals.length) line += ` ; ligne de total ${totals.join(", ")} laissée vide`;
  if (tables.length) line += ` ; tableau ${tables.map((t) => t.name).join(", ")} élargi`;
  return line;
}

function copyColumnWidth(sheet: SheetXml, from: number, to: number): void {
  const cols = [...sheet.before.matchAll(/<col\b([^>]*?)\/>/g)];
  const covers = (attrs: string, c: number) => Number(xmlAttr(attrs, "min")) <= c + 1 && c + 1 <= Number(xmlAttr(attrs, "max"));
  const source = cols.find((m) => covers(m[1]!, from));
  if (!source || cols.some((m) => covers(m[1]!, to))) return;
  const copy = setAttr(setAttr(source[0], "min", String(to + 1)), "max", String(to + 1));
  const at = source.index! + source[0].length;
  sheet.before = sheet.before.slice(0, at) + copy + sheet.before.slice(at);
}

function rowValues(raw: unknown, width: number): unknown[][] {
  const rows = Array.isArray(raw) ? raw : [];
  return rows.map((r) => {
    const cells = Array.isArray(r) ? r : [r];
    if (cells.length > width) throw new Error(`ligne de ${cells.length} cellules pour ${width} colonnes`);
    return cells;
  });
}

function appendRows(wb: WorkbookXml, op: Op): string {
  if (!Array.isArray(op.rows) || !op.rows.length) throw new Error("append_rows : `rows` vide");
  const ref = wb.sheetRef(typeof op.sheet === "string" ? op.sheet : undefined);
  const sheet = wb.sheet(ref);
  const range = wb.usedRange(sheet);
  const lookup = lookupFor(range);
  const width = range.lastCol - range.firstCol + 1;
  const values = rowValues(op.rows, width);
  const lastTotal = totalFormula(wb, ref, sheet, range.lastRow);
  let template = range.lastRow;
  if (lastTotal !== null)
    while (template > range.headerRow + 1 && (totalFormula(wb, ref, sheet, template) !== null || rowIsEmpty(sheet, template))) template--;
  const first = range.lastRow + 1;
  const planned = values.map((cells, i) => {
    const row = first + i;
    return cells.map((v) => (typeof v === "string" && v.length >= 2 && v.startsWith("=") ? `=${resolveColumnFormula(v.slice(1), row, lookup)}` : v));
  });
  for (let c = range.firstCol; c <= range.lastCol; c++) expandSharedFormula(sheet, template, c);
  const templateCells = sheet.rows.get(template)?.cells ?? new Map<number, string>();
  planned.forEach((cells, i) => {
    const row = first + i;
    for (let k = 0; k < width; k++) {
      const col = range.firstCol + k;
      const tmpl = templateCells.get(col);
      let value = cells[k];
      if (value === undefined || value === null || value === "") {
        const f = tmpl ? cellParts(tmpl).formula?.text : undefined;
        if (!f || f.includes(":") || f.includes("!") || !referenceRows(f).every((r) => r === template)) continue;
        value = `=${shiftFormula(f, row - template, 0)}`;
      }
      putCell(sheet, row, col, cellXml(address(col, row), value, styleOf(tmpl), wb.dates, wb.date1904));
    }
  });
  const last = first + planned.length - 1;
  const grown = wb.excelTables(ref).filter((t) => t.r2 === range.lastRow && t.totalsRow === null);
  for (const t of grown) setTableRange(t, t.c2, last);
  const n = planned.length;
  let line = `${ref.name} : ${n} ${plural(n, "ligne ajoutée", "lignes ajoutées")} (${first}–${last})`;
  if (grown.length) line += ` ; tableau ${grown.map((t) => t.name).join(", ")} élargi`;
  if (lastTotal !== null) line += ` ; ⚠ sous la ligne ${range.lastRow} (total =${lastTotal}) qui ne les compte pas : élargir sa plage par set_cell`;
  return line;
}

const SHEET_NAME = /^[^[\]:*?/\\]{1,31}$/;

function addSheet(wb: WorkbookXml, op: Op): string {
  const name = typeof op.name === "string" ? op.name : "";
  if (!SHEET_NAME.test(name) || [...name].length > 31) throw new Error(`add_sheet : nom de feuille invalide « ${name} » (1–31 car., sans [ ] : * ? / \\\\)`);
  if (wb.sheets.some((s) => s.name.toLowerCase() === name.toLowerCase())) throw new Error(`add_sheet : la feuille « ${name} » existe déjà`);
  const pkg: OfficePackage = wb.pkg;
  let k = 1;
  while (pkg.has(`xl/worksheets/sheet${k}.xml`)) k++;
  const part = `xl/worksheets/sheet${k}.xml`;
  const relsPart = "xl/_rels/workbook.xml.rels";
  const rels = pkg.text(relsPart);
  const ids = new Set([...rels.matchAll(/\sId="([^"]*)"/g)].map((m) => m[1]));
  let m = 1;
  while (ids.has(`rId${m}`)) m++;
  let workbook = pkg.text("xl/workbook.xml");
  const sheetId = Math.max(0, ...[...workbook.matchAll(/<sheet\b[^>]*?\ssheetId="(\d+)"/g)].map((x) => Number(x[1]))) + 1;
  const columns = Array.isArray(op.columns) ? op.columns.map((c) => String(c ?? "")) : [];
  const range: UsedRange = { headerRow: 1, lastRow: 1, firstCol: 0, lastCol: columns.length - 1, columns };
  const lookup = lookupFor(range);
  const rows = rowValues(op.rows, columns.length);
  const header = columns.map((c, i) => inlineStringCell(address(i, 1), c)).join("");
  const body = rows
    .map((cells, i) => {
      const row = i + 2;
      const xml = cells.map((v, col) => {
        const value = typeof v === "string" && v.length >= 2 && v.startsWith("=") ? `=${resolveColumnFormula(v.slice(1), row, lookup)}` : v;
        return value === null || value === undefined || value === "" ? "" : cellXml(address(col, row), value, undefined, wb.dates, wb.date1904);
      });
      return `<row r="${row}">${xml.join("")}</row>`;
    })
    .join("");
  const sheetText =
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">` +
    `<sheetData><row r="1">${header}</row>${body}</sheetData></worksheet>`;
  pkg.setText(part, sheetText);
  pkg.setText(relsPart, rels.replace(/<\/Relationships>/, `<Relationship Id="rId${m}" Type="${WORKSHEET_REL_TYPE}" Target="worksheets/sheet${k}.xml"/></Relationships>`));
  if (!/<workbook\b[^>]*\sxmlns:r=/.test(workbook))
    workbook = workbook.replace(/<workbook\b[^>]*?(?=\/?>)/, (tag) => `${tag} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"`);
  workbook = workbook.replace(/<\/sheets>/, `<sheet name="${xmlText(name)}" sheetId="${sheetId}" r:id="rId${m}"/></sheets>`);
  pkg.setText("xl/workbook.xml", workbook);
  const types = pkg.text("[Content_Types].xml");
  pkg.setText("[Content_Types].xml", types.replace(/<\/Types>/, `<Override PartName="/${part}" ContentType="${SHEET_CONTENT_TYPE}"/></Types>`));
  wb.addLoadedSheet({ name, part }, parseSheet(sheetText));
  return `nouvelle feuille « ${name} » : ${columns.length} colonnes, ${rows.length} ${plural(rows.length, "ligne", "lignes")}`;
}

const XLSX_OPS: Record<string, (wb: WorkbookXml, op: Op) => string> = {
  set_cell: setCell,
  add_column: addColumn,
  append_rows: appendRows,
  add_sheet: addSheet,
};

export function applyXlsxOps(pkg: OfficePackage, ops: readonly unknown[]): string[] {
  const wb = new WorkbookXml(pkg);
  const lines = ops.map((raw) => {
    const op = (raw && typeof raw === "object" ? raw : {}) as Op;
    const run = XLSX_OPS[String(op.op ?? "")];
    if (!run)
      throw new Error(
        `« ${String(op.op ?? "")} » ne s'applique pas en place à un .xlsx (set_cell, add_column, append_rows, add_sheet) ; pour dedupe/drop_columns, écris une copie avec \`source\``,
      );
    return run(wb, op);
  });
  wb.finish();
  return lines;
}
