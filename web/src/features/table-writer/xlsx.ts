// A new workbook from writer tables: one sheet per table, header frozen, dates and formulas typed.
import { textToSerial } from "$features/data-tables";
import { utf8Bytes, writeZip, xmlText } from "$features/containers";
import { plainNumber } from "./cells";
import { columnLetter, evaluateFormula, resolveColumnFormula, tableLookup } from "./formula";
import { isFormula, SHEET_NAME_MAX, WIDTH_ROWS, type WriterCell, type WriterTable } from "./types";

const NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const NS_PKG_R = "http://schemas.openxmlformats.org/package/2006/relationships";
const HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const STYLE_DATE = 1;
const STYLE_DATETIME = 2;
const STYLE_HEADER = 3;


export function inlineStringCell(ref: string, text: string, style?: number): string {
  const s = style === undefined ? "" : ` s="${style}"`;
  return `<c r="${ref}"${s} t="inlineStr"><is><t xml:space="preserve">${xmlText(text)}</t></is></c>`;
}

/** Sheet names Excel accepts, unique ignoring case. */
export function uniqueSheetNames(names: readonly string[]): string[] {
  const seen = new Set<string>();
  return names.map((raw, k) => {
    let base = raw.replace(/[[\]:*?/\\]/g, "_").trim() || `Feuille${k + 1}`;
    base = [...base].slice(0, SHEET_NAME_MAX).join("");
    let name = base;
    for (let n = 2; seen.has(name.toLowerCase()); n++) {
      const suffix = `_${n}`;
      name = [...base].slice(0, SHEET_NAME_MAX - suffix.length).join("") + suffix;
    }
    seen.add(name.toLowerCase());
    return name;
  });
}

const shownLength = (cell: WriterCell): number => (cell === null ? 0 : isFormula(cell) ? 10 : [...String(cell)].length);

function dataCell(table: WriterTable, row: readonly WriterCell[], col: number, rowNum: number): string {
  const cell = row[col] ?? null;
  const ref = `${columnLetter(col)}${rowNum}`;
  if (cell === null) return "";
  if (isFormula(cell)) {
    const resolved = resolveColumnFormula(cell.f, rowNum, tableLookup(table));
    const cached = evaluateFormula(cell.f, table, row);
    return `<c r="${ref}"><f>${xmlText(resolved)}</f>${cached === null ? "" : `<v>${cached}</v>`}</c>`;
  }
  if (typeof cell === "boolean") return `<c r="${ref}" t="b"><v>${cell ? 1 : 0}</v></c>`;
  if (typeof cell === "number") return Number.isFinite(cell) ? `<c r="${ref}"><v>${cell}</v></c>` : "";
  const date = textToSerial(cell);
  if (date) return `<c r="${ref}" s="${date.withTime ? STYLE_DATETIME : STYLE_DATE}"><v>${date.serial}</v></c>`;
  const number = table.untyped ? plainNumber(cell, table.decimalComma) : null;
  if (number !== null) return `<c r="${ref}"><v>${number}</v></c>`;
  return inlineStringCell(ref, cell);
}

export function sheetXml(table: WriterTable): string {
  const width = Math.max(1, table.columns.length);
  const last = columnLetter(width - 1);
  const cols = table.columns.map((name, i) => {
    let longest = [...name].length;
    for (const row of table.rows.slice(0, WIDTH_ROWS)) longest = Math.max(longest, shownLength(row[i] ?? null));
    const w = Math.min(60, Math.max(8, longest + 2));
    return `<col min="${i + 1}" max="${i + 1}" width="${w}" customWidth="1"/>`;
  });
  const header = table.columns.map((name, i) => inlineStringCell(`${columnLetter(i)}1`, name, STYLE_HEADER)).join("");
  const rows = table.rows.map((row, r) => {
    const n = r + 2;
    return `<row r="${n}">${table.columns.map((_c, i) => dataCell(table, row, i, n)).join("")}</row>`;
  });
  return (
    HEAD +
    `<worksheet xmlns="${NS}" xmlns:r="${NS_R}"><dimension ref="A1:${last}${table.rows.length + 1}"/>` +
    `<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>` +
    `<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight="15"/>` +
    (cols.length ? `<cols>${cols.join("")}</cols>` : "") +
    `<sheetData><row r="1">${header}</row>${rows.join("")}</sheetData></worksheet>`
  );
}

const STYLES =
  HEAD +
  `<styleSheet xmlns="${NS}"><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm"/></numFmts>` +
  `<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>` +
  `<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>` +
  `<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>` +
  `<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>` +
  `<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>` +
  `<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>` +
  `<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>` +
  `<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>` +
  `<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>`;

export const SHEET_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
export const WORKSHEET_REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

export function buildXlsx(tables: readonly WriterTable[]): Promise<Uint8Array> {
  const names = uniqueSheetNames(tables.map((t) => t.name));
  const sheetParts = tables.map((_t, k) => `xl/worksheets/sheet${k + 1}.xml`);
  const types =
    HEAD +
    `<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
    `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>` +
    `<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>` +
    `<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>` +
    sheetParts.map((p) => `<Override PartName="/${p}" ContentType="${SHEET_CONTENT_TYPE}"/>`).join("") +
    `</Types>`;
  const rootRels =
    HEAD +
    `<Relationships xmlns="${NS_PKG_R}"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`;
  const workbook =
    HEAD +
    `<workbook xmlns="${NS}" xmlns:r="${NS_R}"><sheets>` +
    names.map((n, k) => `<sheet name="${xmlText(n)}" sheetId="${k + 1}" r:id="rId${k + 1}"/>`).join("") +
    `</sheets><calcPr calcId="191029" fullCalcOnLoad="1"/></workbook>`;
  const workbookRels =
    HEAD +
    `<Relationships xmlns="${NS_PKG_R}">` +
    sheetParts.map((_p, k) => `<Relationship Id="rId${k + 1}" Type="${WORKSHEET_REL_TYPE}" Target="worksheets/sheet${k + 1}.xml"/>`).join("") +
    `<Relationship Id="rId${tables.length + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>`;
  const files: Array<[string, string]> = [
    ["[Content_Types].xml", types],
    ["_rels/.rels", rootRels],
    ["xl/workbook.xml", workbook],
    ["xl/_rels/workbook.xml.rels", workbookRels],
    ["xl/styles.xml", STYLES],
    ...tables.map((t, k): [string, string] => [sheetParts[k]!, sheetXml(t)]),
  ];
  return writeZip(files.map(([name, text]) => ({ name, data: utf8Bytes(text) })));
}

