// Formulas that name columns in brackets: their cell form, and the arithmetic that gives a cached value.
import { plainNumber } from "./cells";
import { isFormula, type WriterCell, type WriterTable } from "./types";

export function columnLetter(index: number): string {
  let n = index + 1;
  let out = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

/** A quoted text (group 2 unset) or a cell reference: "$", letters, "$", row digits. */
export const QUOTED_OR_REFERENCE = /"(?:[^"]|"")*"|(?<![A-Za-z0-9_.$'])(\$?)([A-Z]{1,3})(\$?)(\d+)(?![A-Za-z0-9_(])/g;

/** A quoted text (left as it is) or a bracketed name (group 1). */
const QUOTED_OR_BRACKET = /"(?:[^"]|"")*"|\[([^\]]*)\]/g;
/** Quoted texts and bracketed names are not bare words. */
const BARE_WORDS = /"(?:[^"]|"")*"|\[[^\]]*\]|([\p{L}_][\p{L}\p{N}_.]*)(\s*\()?/gu;

export interface ColumnLookup {
  /** The column's letters, or undefined when no column has that name. */
  letterOf(name: string): string | undefined;
  columns: readonly string[];
  /** The refusal for a bracketed name that matches no column. */
  unknown(formula: string, name: string): string;
}

/** The formula with each [name] replaced by its column's letters and the row number. */
export function resolveColumnFormula(formula: string, row: number, lookup: ColumnLookup): string {
  const known = new Set(lookup.columns);
  for (const m of formula.matchAll(BARE_WORDS)) {
    if (m[1] && !m[2] && known.has(m[1])) throw new Error(`formule « ${formula} » : écris [${m[1]}] (colonne entre crochets)`);
  }
  return formula.replace(QUOTED_OR_BRACKET, (all, name: string | undefined) => {
    if (name === undefined) return all;
    const letter = lookup.letterOf(name);
    if (letter === undefined) throw new Error(lookup.unknown(formula, name));
    return `${letter}${row}`;
  });
}

export function tableLookup(table: WriterTable): ColumnLookup {
  return {
    columns: table.columns,
    letterOf: (name) => {
      const i = table.columns.indexOf(name);
      return i < 0 ? undefined : columnLetter(i);
    },
    unknown: (formula, name) => `formule « ${formula} » : colonne inconnue [${name}]`,
  };
}

type Token = { kind: "num"; value: number } | { kind: "name"; name: string } | { kind: "op"; op: string };

function tokenize(formula: string): Token[] | null {
  const out: Token[] = [];
  const re = /\s*(?:\[([^\]]*)\]|(\d+(?:\.\d+)?|\.\d+)|([-+*/()]))/y;
  let at = 0;
  const text = formula.trimEnd();
  while (at < text.length) {
    re.lastIndex = at;
    const m = re.exec(text);
    if (!m) return null;
    if (m[1] !== undefined) out.push({ kind: "name", name: m[1] });
    else if (m[2] !== undefined) out.push({ kind: "num", value: Number(m[2]) });
    else out.push({ kind: "op", op: m[3]! });
    at = re.lastIndex;
  }
  return out;
}

const MAX_DEPTH = 5;

/** The value of simple arithmetic over the row's cells; null when it cannot be computed here. */
export function evaluateFormula(formula: string, table: WriterTable, row: readonly WriterCell[], depth = 0): number | null {
  if (depth > MAX_DEPTH) return null;
  const tokens = tokenize(formula.replace(/^=/, ""));
  if (!tokens || !tokens.length) return null;
  let at = 0;
  const peekOp = (): string | null => {
    const t = tokens[at];
    return t && t.kind === "op" ? t.op : null;
  };
  const cellValue = (name: string): number | null => {
    const i = table.columns.indexOf(name);
    if (i < 0) return null;
    const cell = row[i] ?? null;
    if (typeof cell === "number") return cell;
    if (typeof cell === "string") return table.untyped ? plainNumber(cell, table.decimalComma) : null;
    if (isFormula(cell)) return evaluateFormula(cell.f, table, row, depth + 1);
    return null;
  };
  const factor = (): number | null => {
    const t = tokens[at++];
    if (!t) return null;
    if (t.kind === "num") return t.value;
    if (t.kind === "name") return cellValue(t.name);
    if (t.op === "+" || t.op === "-") {
      const v = factor();
      return v === null ? null : t.op === "-" ? -v : v;
    }
    if (t.op === "(") {
      const v = sum();
      if (v === null || peekOp() !== ")") return null;
      at++;
      return v;
    }
    return null;
  };
  const product = (): number | null => {
    let v = factor();
    while (v !== null && (peekOp() === "*" || peekOp() === "/")) {
      const op = tokens[at++] as { op: string };
      const r = factor();
      if (r === null || (op.op === "/" && r === 0)) return null;
      v = op.op === "*" ? v * r : v / r;
    }
    return v;
  };
  const sum = (): number | null => {
    let v = product();
    while (v !== null && (peekOp() === "+" || peekOp() === "-")) {
      const op = tokens[at++] as { op: string };
      const r = product();
      if (r === null) return null;
      v = op.op === "+" ? v + r : v - r;
    }
    return v;
  };
  const value = sum();
  if (value === null || at !== tokens.length || !Number.isFinite(value)) return null;
  return value;
}
