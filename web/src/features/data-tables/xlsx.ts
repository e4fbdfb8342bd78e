// Excel workbooks: shared strings, date styles, sheets in workbook order, cells by address.
import { listZipEntries, readZipEntryHead, readZipText, utf8, xmlAttr, xmlUnescape, type ZipEntry } from "$features/containers";
import { isDate1904, serialToText } from "./dates";
import { normalizeSheet } from "./normalize";
import type { Cell, Formula, TableData } from "./types";

const BUILTIN_DATES = new Set([14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47]);

export function sharedStrings(xml: string): string[] {
  const out: string[] = [];
  for (const si of xml.matchAll(/<si\b[^>]*>([\s\S]*?)<\/si>/g)) out.push(runTexts(si[1]!));
  return out;
}

/** The concatenated `t` texts of a fragment (rich-text runs included, phonetic runs too). */
function runTexts(fragment: string): string {
  let text = "";
  for (const t of fragment.matchAll(/<t\b[^>]*?(?:\/>|>([\s\S]*?)<\/t>)/g)) text += xmlUnescape(t[1] ?? "");
  return text;
}

export function isDateFormatCode(code: string): boolean {
  const bare = code.replace(/"[^"]*"/g, "").replace(/\[[^\]]*\]/g, "").replace(/\\./g, "");
  return /[dmyh]/i.test(bare);
}

/** The `cellXfs` indexes whose number format shows a date. */
export function dateStyles(xml: string): Set<number> {
  const custom = new Map<number, string>();
  for (const m of xml.matchAll(/<numFmt\b([^>]*?)\/?>/g)) {
    const id = Number(xmlAttr(m[1]!, "numFmtId"));
    custom.set(id, xmlAttr(m[1]!, "formatCode") ?? "");
  }
  const out = new Set<number>();
  const xfs = /<cellXfs\b[^>]*>([\s\S]*?)<\/cellXfs>/.exec(xml)?.[1] ?? "";
  let i = 0;
  for (const m of xfs.matchAll(/<xf\b([^>]*?)\/?>/g)) {
    const id = Number(xmlAttr(m[1]!, "numFmtId") ?? 0);
    if (BUILTIN_DATES.has(id) || (custom.has(id) && isDateFormatCode(custom.get(id)!))) out.add(i);
    i++;
  }
  return out;
}

export function columnIndex(letters: string): number {
  let n = 0;
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n - 1;
}

export interface XlsxSheetRef {
  name: string;
  part: string;
}

export function workbookSheets(workbook: string, rels: string): XlsxSheetRef[] {
  const targets = new Map<string, string>();
  for (const m of rels.matchAll(/<Relationship\b([^>]*?)\/?>/g)) {
    const id = xmlAttr(m[1]!, "Id");
    let target = xmlAttr(m[1]!, "Target") ?? "";
    if (!id) continue;
    target = target.replace(/^\/+/, "");
    if (!target.startsWith("xl/")) target = `xl/${target}`;
    targets.set(id, target);
  }
  const out: XlsxSheetRef[] = [];
  let n = 0;
  for (const m of workbook.matchAll(/<sheet\b([^>]*?)\/?>/g)) {
    n++;
    const rid = xmlAttr(m[1]!, "r:id") ?? "";
    out.push({ name: xmlAttr(m[1]!, "name") || `feuille_${n}`, part: targets.get(rid) ?? "" });
  }
  return out;
}

/** What a formula cell the file stores no value for reads as: its formula, said to be not computed. */
export const UNCOMPUTED_MARK = " (non calculée : aucune valeur enregistrée dans le fichier)";

export function readSheetXml(xml: string, name: string, strings: readonly string[], dates: ReadonlySet<number>, date1904 = false): TableData {
  const rows: Cell[][] = [];
  const formulas: Array<Array<Formula | null>> = [];
  let rowNum = 0;
  const uncomputed: string[] = [];
  for (const rm of xml.matchAll(/<row\b([^>]*?)(?:\/>|>([\s\S]*?)<\/row>)/g)) {
    const r = Number(xmlAttr(rm[1]!, "r"));
    rowNum = Number.isFinite(r) && r > 0 ? r : rowNum + 1;
    const cells: Cell[] = [];
    const fcells: Array<Formula | null> = [];
    let col = -1;
    for (const cm of (rm[2] ?? "").matchAll(/<c\b([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
      const attrs = cm[1]!;
      const body = cm[2] ?? "";
      const ref = xmlAttr(attrs, "r");
      const letters = ref ? /^[A-Za-z]+/.exec(ref)?.[0] : undefined;
      col = letters ? columnIndex(letters) : col + 1;
      const t = xmlAttr(attrs, "t");
      const v = /<v\b[^>]*>([\s\S]*?)<\/v>/.exec(body)?.[1];
      const f = /<f\b[^>]*?(?:\/>|>([\s\S]*?)<\/f>)/.exec(body);
      let value: Cell = null;
      if (t === "s") value = v === undefined ? null : (strings[Number(v)] ?? null);
      else if (t === "inlineStr") value = runTexts(body);
      else if (t === "b") value = v === "1";
      else if (t === "str" || t === "e") value = v === undefined ? null : xmlUnescape(v);
      else if (v !== undefined && v !== "") {
        const num = Number(v);
        const style = Number(xmlAttr(attrs, "s") ?? -1);
        value = dates.has(style) ? serialToText(num, date1904) : num;
      }
      const formula = f ? xmlUnescape(f[1] ?? "") : null;
      if (formula !== null && formula !== "" && (value === null || value === "")) {
        value = `=${formula}${UNCOMPUTED_MARK}`;
        uncomputed.push(`${ref ?? `${columnLetters(col)}${rowNum}`} =${formula}`);
      }
      while (cells.length < col) {
        cells.push(null);
        fcells.push(null);
      }
      cells[col] = value;
      fcells[col] = formula ? { text: formula, row: rowNum } : null;
    }
    rows[rowNum - 1] = cells;
    formulas[rowNum - 1] = fcells;
  }
  for (let i = 0; i < rows.length; i++) {
    rows[i] ??= [];
    formulas[i] ??= [];
  }
  const table = normalizeSheet({ name, rows, formulas });
  if (uncomputed.length) table.uncomputed = { count: uncomputed.length, first: uncomputed[0]! };
  return table;
}

const columnLetters = (col: number): string => {
  let out = "";
  for (let n = col + 1; n > 0; n = Math.floor((n - 1) / 26)) out = String.fromCharCode(65 + ((n - 1) % 26)) + out;
  return out;
};

/** The rows a sheet declares in its `dimension` (header included), when it declares them. */
function declaredRows(xml: string): number | undefined {
  const ref = /<dimension\b[^>]*\bref="[A-Z]*(\d+)(?::[A-Z]*(\d+))?"/i.exec(xml.slice(0, 4096));
  if (!ref) return undefined;
  const last = Number(ref[2] ?? ref[1]);
  return Number.isFinite(last) ? last - 1 : undefined;
}

/**
 * Reads a workbook. With `partial` (the profile), a sheet too large to inflate within the
 * document's budget is read as far as the budget goes, cut at its last whole row, and marked
 * `truncated`; otherwise such a workbook is refused.
 */
export async function readXlsx(bytes: Uint8Array, opts: { partial?: boolean } = {}): Promise<TableData[]> {
  const entries = new Map<string, ZipEntry>(listZipEntries(bytes, "XLSX").map((e) => [e.name, e]));
  const text = async (name: string): Promise<string> => {
    const e = entries.get(name);
    return e ? readZipText(bytes, e) : "";
  };
  const head = async (name: string): Promise<{ xml: string; whole: boolean }> => {
    const e = entries.get(name);
    if (!e) return { xml: "", whole: true };
    if (!opts.partial) return { xml: await readZipText(bytes, e), whole: true };
    const { data, whole } = await readZipEntryHead(bytes, e, Number.MAX_SAFE_INTEGER);
    let xml = utf8(data);
    if (!whole) xml = xml.slice(0, xml.lastIndexOf("</row>") + "</row>".length);
    return { xml, whole };
  };
  const strings = sharedStrings(await text("xl/sharedStrings.xml"));
  const dates = dateStyles(await text("xl/styles.xml"));
  const workbook = await text("xl/workbook.xml");
  const date1904 = isDate1904(workbook);
  const sheets = workbookSheets(workbook, await text("xl/_rels/workbook.xml.rels"));
  const out: TableData[] = [];
  for (const s of sheets) {
    if (!entries.has(s.part)) continue;
    const { xml, whole } = await head(s.part);
    const table = readSheetXml(xml, s.name, strings, dates, date1904);
    if (!whole) {
      table.truncated = true;
      const declared = declaredRows(xml);
      if (declared !== undefined && declared > table.rows.length) table.rowCount = declared;
    }
    out.push(table);
  }
  if (!out.length) throw new Error("XLSX illisible : aucune feuille trouvée");
  return out;
}
