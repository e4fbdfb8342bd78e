// Delimited text: decoding, delimiter sniffing and the one-pass CSV reader.
import { baseName, type Cell, type TableData } from "./types";

export { decodeText } from "$features/file-kinds";

const CANDIDATES = [",", ";", "\t", "|"] as const;

export function sniffDelimiter(text: string): string {
  const counts = new Map<string, number>(CANDIDATES.map((c) => [c, 0]));
  let quoted = false;
  let prev = "";
  for (const ch of text) {
    if (ch === "\n" || ch === "\r") break;
    // As in the reader, a quote opens a quoted run only at the start of a field.
    if (ch === '"' && (quoted || prev === "" || counts.has(prev))) quoted = !quoted;
    else if (!quoted && counts.has(ch)) counts.set(ch, counts.get(ch)! + 1);
    prev = ch;
  }
  let best: string = ",";
  let bestCount = 0;
  for (const c of CANDIDATES) {
    if (counts.get(c)! > bestCount) {
      best = c;
      bestCount = counts.get(c)!;
    }
  }
  return best;
}

export function headerNames(cells: readonly Cell[]): string[] {
  return cells.map((c, i) => {
    const name = c === null ? "" : String(c).trim();
    return name || `col_${i + 1}`;
  });
}

const QUOTE = 34;
const CR = 13;
const LF = 10;

/**
 * One pass over the text. A quote opens a quoted run only at the start of a field: inside an
 * unquoted field (5'10") it is a character, as RFC 4180 readers take it. Rows wider than the
 * header get columns named col_<n>. Fields past `maxColumns` are read over but not kept;
 * `columnCount` then gives the widest row's field count. Runs of plain characters and quoted runs
 * are taken as slices, so a long field costs one copy.
 */
export function readCsv(text: string, name: string, delimiter?: string, maxColumns = Number.POSITIVE_INFINITY): TableData {
  const sep = (delimiter ?? sniffDelimiter(text)).charCodeAt(0);
  const n = text.length;
  const rows: string[][] = [];
  let row: string[] = [];
  let fieldsInRow = 0;
  let widest = 0;
  let i = 0;
  for (;;) {
    // One field: plain and quoted runs until a delimiter, a line break or the end.
    const segments: string[] = [];
    let started = false;
    let end = -1;
    while (i < n) {
      const c = text.charCodeAt(i);
      if (c === QUOTE && !started) {
        started = true;
        i++;
        for (;;) {
          const q = text.indexOf('"', i);
          if (q < 0) {
            segments.push(text.slice(i));
            i = n;
            break;
          }
          segments.push(text.slice(i, q));
          if (text.charCodeAt(q + 1) === QUOTE) {
            segments.push('"');
            i = q + 2;
          } else {
            i = q + 1;
            break;
          }
        }
        continue;
      }
      if (c === sep || c === CR || c === LF) {
        end = c;
        break;
      }
      const from = i;
      while (i < n) {
        const d = text.charCodeAt(i);
        if (d === sep || d === CR || d === LF) break;
        i++;
      }
      segments.push(text.slice(from, i));
      started = true;
    }
    const atEnd = end < 0;
    if (atEnd && !started && segments.length === 0 && fieldsInRow === 0) break;
    if (fieldsInRow++ < maxColumns) row.push(segments.length === 1 ? segments[0]! : segments.join(""));
    if (end === sep) {
      i++;
      continue;
    }
    widest = Math.max(widest, fieldsInRow);
    rows.push(row);
    row = [];
    fieldsInRow = 0;
    if (atEnd) break;
    i += end === CR && text.charCodeAt(i + 1) === LF ? 2 : 1;
  }
  const kept = rows.filter((r) => !(r.length === 1 && r[0] === ""));
  const columns = headerNames(kept[0] ?? []);
  const width = kept.reduce((w, r) => Math.max(w, r.length), 0);
  for (let k = columns.length; k < width; k++) columns.push(`col_${k + 1}`);
  const body: Cell[][] = kept.slice(1).map((r) => columns.map((_c, i) => (r[i] === undefined || r[i] === "" ? null : r[i]!)));
  const table: TableData = { name: baseName(name), columns, rows: body };
  if (widest > maxColumns) table.columnCount = widest;
  return table;
}
