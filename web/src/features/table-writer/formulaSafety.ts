// Cells written from model data must not run anything where the file is opened: a CSV cell that
// a spreadsheet would take for a formula is written as text, and an .xlsx formula that reaches
// outside the workbook (DDE, a web service, an image address, a real-time data server, another
// workbook, a link that is not https) is written as its text.
import { plainNumber } from "./cells";
import { isFormula, type WriterTable } from "./types";

const CSV_FORMULA_START = /^[=+\-@\t\r]/;

/** True when a spreadsheet would read this CSV text as a formula; plain numbers stay numbers. */
export const csvNeedsQuote = (text: string, decimalComma = false): boolean =>
  CSV_FORMULA_START.test(text) && plainNumber(text, decimalComma) === null;

/** The text as a CSV cell can hold it without a spreadsheet running it. */
export const csvSafeText = (text: string, decimalComma = false): string => (csvNeedsQuote(text, decimalComma) ? `'${text}` : text);

const STRING_LITERAL = /"(?:[^"]|"")*"/g;
// A web service, an image fetched from an address, a real-time data server.
const CALLS_OUT = /\b(WEBSERVICE|IMAGE|RTD)\s*\(/i;
// [Book.xlsx]Sheet!A1, '[1]Sheet'!A1, 'C:\dir\[Book.xlsx]Sheet'!A1, a path or an address.
const EXTERNAL_REFERENCE = /\[[^\]]*\][^[\]()!,;]*!|[A-Za-z]:\\|\\\\|\b(?:https?|file|ftp):/i;
const HYPERLINK = /\bHYPERLINK\s*\(\s*("(?:[^"]|"")*")?/gi;

/** Why this formula reaches outside the workbook, or null when it stays inside. */
export function formulaCallsOut(formula: string): string | null {
  const code = formula.replace(STRING_LITERAL, '""');
  if (code.includes("|")) return "DDE";
  const call = CALLS_OUT.exec(code);
  if (call) return call[1]!.toUpperCase();
  if (EXTERNAL_REFERENCE.test(code)) return "classeur externe";
  for (const m of formula.matchAll(HYPERLINK)) {
    const target = m[1]?.slice(1, -1).replace(/""/g, '"').trim();
    if (!target || !/^https:\/\//i.test(target)) return "HYPERLINK non https";
  }
  return null;
}

/** Formulas that call out become their text; the warning for the tool's answer, or null. */
export function neutralizeFormulas(tables: WriterTable[]): string | null {
  const refused: string[] = [];
  for (const table of tables) {
    for (const row of table.rows) {
      row.forEach((cell, i) => {
        if (!isFormula(cell)) return;
        const reason = formulaCallsOut(cell.f);
        if (!reason) return;
        row[i] = `=${cell.f}`;
        refused.push(`=${cell.f} (${reason})`);
      });
    }
  }
  if (!refused.length) return null;
  const shown = refused.slice(0, 3).join(" ; ") + (refused.length > 3 ? " ; …" : "");
  return `⚠ ${refused.length} formule(s) écrite(s) comme texte, car elles appellent l'extérieur du classeur : ${shown}`;
}
