// Values as the query engine compares and counts them, and the small arithmetic of `calc`.
import type { QueryCell } from "./queryTables";

const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i;

/** The number a value stands for: a number itself, a boolean 1 or 0, a decimal text (comma or point); else null. */
export function numberView(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value !== "string") return null;
  const text = value.trim().replace(",", ".");
  if (!DECIMAL.test(text)) return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

const collator = new Intl.Collator();
export const cellText = (value: unknown): string => (value === null || value === undefined ? "" : String(value));

/** Numbers by value when both sides are numbers, else texts in the page's locale. */
export function compareValues(a: unknown, b: unknown): number {
  const x = numberView(a);
  const y = numberView(b);
  if (x !== null && y !== null) return x - y;
  return collator.compare(cellText(a), cellText(b));
}

export function roundTo(value: number, decimals: number): number {
  const r = Number(value.toFixed(decimals));
  return Object.is(r, -0) ? 0 : r;
}

const OPERATORS_HINT = "opérateurs : + - * / %, parenthèses";

/** Resolves a name of an expression to its number (null when absent), or throws. */
export type CalcResolver = (name: string) => number | null;

/** Evaluates `+ - * / %` over numbers and names; null operands and division by 0 give null. */
export function evalCalc(expression: string, resolve: CalcResolver): number | null {
  const text = expression.trim();
  let at = 0;
  const fail = (reason: string): never => {
    throw new Error(`calc « ${text} » : ${reason} ; ${OPERATORS_HINT}`);
  };
  const blanks = () => {
    while (at < text.length && /\s/.test(text[at]!)) at++;
  };
  const peek = (): string => (blanks(), text[at] ?? "");
  const arith = (a: number | null, b: number | null, op: string): number | null => {
    if (a === null || b === null) return null;
    if (op === "+") return a + b;
    if (op === "-") return a - b;
    if (op === "*") return a * b;
    if (b === 0) return null;
    return op === "/" ? a / b : a % b;
  };
  const sum = (): number | null => {
    let value = product();
    for (let op = peek(); op === "+" || op === "-"; op = peek()) {
      at++;
      value = arith(value, product(), op);
    }
    return value;
  };
  const product = (): number | null => {
    let value = factor();
    for (let op = peek(); op === "*" || op === "/" || op === "%"; op = peek()) {
      at++;
      value = arith(value, factor(), op);
    }
    return value;
  };
  const factor = (): number | null => {
    const c = peek();
    if (c === "(") {
      at++;
      const value = sum();
      if (peek() !== ")") fail("parenthèse non fermée");
      at++;
      return value;
    }
    if (c === "-") {
      at++;
      const value = factor();
      return value === null ? null : -value;
    }
    const rest = text.slice(at);
    const number = /^\d+(?:[.,]\d+)?(?:e[+-]?\d+)?/i.exec(rest);
    if (number) {
      at += number[0].length;
      return Number(number[0].replace(",", "."));
    }
    const name = /^[\p{L}_][\p{L}\p{N}_.]*(?:\([^()]*\))?/u.exec(rest);
    if (name) {
      at += name[0].length;
      return resolve(name[0]);
    }
    return fail(`terme illisible « ${rest.slice(0, 20)} »`);
  };
  const value = sum();
  if (peek() !== "") fail(`reste illisible « ${text.slice(at, at + 20)} »`);
  return value === null ? null : roundTo(value, 6);
}

const CALC_ONLY_HINT =
  'calc seul n\'a pas de colonnes : écrire les nombres déjà rendus par l\'outil, ex. {"ecart": "2136476.33 - 1995446.33", "pct": "ecart / 1995446.33 * 100"}';

/** A cell as a calc operand: numbers stay, decimal texts are read, anything else is null. */
function operand(cell: QueryCell | undefined): number | null {
  if (typeof cell === "number") return Number.isFinite(cell) ? cell : null;
  return typeof cell === "string" && cell.trim() ? numberView(cell) : null;
}

/** One column per `calc` key, in key order; a key may use the keys before it. */
export function applyCalc(
  header: readonly string[],
  rows: readonly QueryCell[][],
  calc: Record<string, unknown>,
  shortNames: readonly string[],
): { header: string[]; rows: QueryCell[][] } {
  const names = Object.keys(calc);
  const unknown = (name: string): never => {
    if (!header.length) throw new Error(`calc : « ${name} » inconnu ; ${CALC_ONLY_HINT}`);
    throw new Error(`calc : « ${name} » inconnu ; colonnes : ${header.join(", ")}${names.length ? ` ; calculs : ${names.join(", ")}` : ""}`);
  };
  const out = rows.map((row) => {
    const values = new Map<string, number | null>();
    const resolve: CalcResolver = (name) => {
      if (values.has(name)) return values.get(name)!;
      let i = header.indexOf(name);
      if (i < 0) i = shortNames.indexOf(name);
      if (i < 0) return unknown(name);
      return operand(row[i]);
    };
    for (const name of names) values.set(name, evalCalc(cellText(calc[name]), resolve));
    return [...row, ...names.map((n) => values.get(n) ?? null)];
  });
  return { header: [...header, ...names], rows: out };
}
