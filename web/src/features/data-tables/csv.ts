// Delimited text: decoding, delimiter sniffing and the one-pass CSV reader.
import { baseName, type Cell, type TableData } from "./types";

/** UTF-8 when valid, else windows-1252 (which accepts every byte); a leading BOM removed. */
export function decodeText(bytes: Uint8Array): string {
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    text = new TextDecoder("windows-1252").decode(bytes);
  }
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

const CANDIDATES = [",", ";", "\t", "|"] as const;

export function sniffDelimiter(text: string): string {
  const counts = new Map<string, number>(CANDIDATES.map((c) => [c, 0]));
  let quoted = false;
  for (const ch of text) {
    if (ch === "\n" || ch === "\r") break;
    if (ch === '"') quoted = !quoted;
    else if (!quoted && counts.has(ch)) counts.set(ch, counts.get(ch)! + 1);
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

export function readCsv(text: string, name: string, delimiter?: string): TableData {
  const sep = delimiter ?? sniffDelimiter(text);
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  let fieldStarted = false;
  const endField = () => {
    row.push(field);
    field = "";
    fieldStarted = false;
  };
  const endRow = () => {
    endField();
    rows.push(row);
    row = [];
  };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else field += ch;
      continue;
    }
    if (ch === '"') {
      quoted = true;
      fieldStarted = true;
    } else if (ch === sep) endField();
    else if (ch === "\r" || ch === "\n") {
      if (ch === "\r" && text[i + 1] === "\n") i++;
      endRow();
    } else {
      field += ch;
      fieldStarted = true;
    }
  }
  if (field !== "" || fieldStarted || row.length) endRow();
  const kept = rows.filter((r) => !(r.length === 1 && r[0] === ""));
  const columns = headerNames(kept[0] ?? []);
  const body: Cell[][] = kept.slice(1).map((r) => columns.map((_c, i) => (r[i] === undefined || r[i] === "" ? null : r[i]!)));
  return { name: baseName(name), columns, rows: body };
}
