// Spreadsheet day serials and their date texts. Serials count days since 1899-12-30 UTC, or
// since 1904-01-01 in a workbook saved in the 1904 date system (older Mac spreadsheets).

const EPOCH_MS = Date.UTC(1899, 11, 30);
const EPOCH_1904_MS = Date.UTC(1904, 0, 1);
const DAY_MS = 86_400_000;
const pad = (n: number, w = 2) => String(n).padStart(w, "0");
const epochOf = (date1904: boolean) => (date1904 ? EPOCH_1904_MS : EPOCH_MS);

/** Whether a workbook's `workbook.xml` declares the 1904 date system. */
export const isDate1904 = (workbookXml: string): boolean => /<(?:\w+:)?workbookPr\b[^>]*\bdate1904\s*=\s*["'](?:1|true)["']/.test(workbookXml);

export function serialToText(serial: number, date1904 = false): string {
  const d = new Date(epochOf(date1904) + Math.round(serial * 86_400) * 1000);
  const date = `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
  const [h, m, s] = [d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()];
  if (h === 0 && m === 0 && s === 0) return date;
  return `${date} ${pad(h)}:${pad(m)}${s ? `:${pad(s)}` : ""}`;
}

const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?$/;

export function textToSerial(text: string, date1904 = false): { serial: number; withTime: boolean } | null {
  const m = DATE_TEXT.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [h, mi, s] = [Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0)];
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return null;
  const ms = Date.UTC(y, mo - 1, d, h, mi, s);
  if (new Date(ms).getUTCDate() !== d) return null;
  return { serial: (ms - epochOf(date1904)) / DAY_MS, withTime: m[4] !== undefined };
}
