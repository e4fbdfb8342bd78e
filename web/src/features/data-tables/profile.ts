// The exact per-column profile of a table: type, missing share, distinct and frequent values,
// range and warning flags.
import type { Cell, ColumnProfile, ColumnType, TableData, TableProfile } from "./types";

const TOP = 5;
const MISSING = new Set(["", "na", "n/a", "#n/a", "null", "none", "nan", "-"]);
const INTEGER = /^[-+]?\d+$/;
const DECIMAL = /^[-+]?(?:\d+[.,]\d*|[.,]\d+|\d+)(?:[eE][-+]?\d+)?$/;
const THOUSANDS_LIKE = /^[-+]?\d{1,3},\d{3}$/;
const DATE = /^(?:\d{4}-\d{2}-\d{2}(?:[ T]\d{2}:\d{2}(?::\d{2})?)?|\d{2}\/\d{2}\/\d{4})$/;
const BOOLEAN = new Set(["true", "false", "vrai", "faux", "oui", "non", "yes", "no"]);
const KEY_NAME = /^(?:id|code|num|numero|no|ref)$|^(?:id|num|numero|no|ref)_|_(?:id|num|numero|no|ref|code)$/i;

export const isMissing = (v: Cell): boolean => v === null || (typeof v === "string" && MISSING.has(v.trim().toLowerCase()));

function valueType(v: Exclude<Cell, null>): Exclude<ColumnType, "vide"> {
  if (typeof v === "number") return Number.isInteger(v) ? "entier" : "décimal";
  if (typeof v === "boolean") return "booléen";
  const s = v.trim();
  if (INTEGER.test(s)) return "entier";
  if (DECIMAL.test(s) && /[.,eE]/.test(s)) return "décimal";
  if (DATE.test(s)) return "date";
  if (BOOLEAN.has(s.toLowerCase())) return "booléen";
  return "texte";
}

const collator = new Intl.Collator("fr");

export function profileColumn(name: string, values: readonly Cell[], typed: boolean): ColumnProfile {
  const rows = values.length;
  const present = values.filter((v): v is Exclude<Cell, null> => !isMissing(v));
  const p = present.length;
  const counts = { entier: 0, décimal: 0, date: 0, booléen: 0, texte: 0 };
  let commaDecimals = 0;
  let numericStrings = 0;
  const freq = new Map<string, number>();
  const types: Array<Exclude<ColumnType, "vide">> = [];
  // "1,234" is 1.234 with a decimal comma and 1234 with a thousands comma: in a column where every
  // comma number reads both ways, they stay texts rather than one guess.
  const commaNumbers = present.filter((v): v is string => typeof v === "string" && v.includes(",") && DECIMAL.test(v.trim()));
  const ambiguous = commaNumbers.length > 0 && commaNumbers.every((v) => THOUSANDS_LIKE.test(v.trim()));
  for (const v of present) {
    const t = ambiguous && typeof v === "string" && THOUSANDS_LIKE.test(v.trim()) ? "texte" : valueType(v);
    types.push(t);
    counts[t]++;
    if (typeof v === "string") {
      if (t === "décimal" && v.includes(",")) commaDecimals++;
      if (t === "entier" || t === "décimal") numericStrings++;
    }
    const text = String(v).trim();
    freq.set(text, (freq.get(text) ?? 0) + 1);
  }
  let type: ColumnType;
  if (p === 0) type = "vide";
  else if (counts.entier + counts.décimal >= 0.95 * p) type = counts.décimal ? "décimal" : "entier";
  else if (counts.date >= 0.95 * p) type = "date";
  else if (counts.booléen >= 0.95 * p) type = "booléen";
  else type = "texte";
  const top = [...freq]
    .sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0]))
    .slice(0, TOP)
    .map(([value, count]) => ({ value, count }));
  const distinct = freq.size;
  const profile: ColumnProfile = { name, type, naShare: rows ? (rows - p) / rows : 0, distinct, top, flags: [] };
  if (type === "entier" || type === "décimal") {
    let min = Infinity;
    let max = -Infinity;
    present.forEach((v, i) => {
      if (types[i] !== "entier" && types[i] !== "décimal") return;
      const n = typeof v === "number" ? v : Number(String(v).trim().replace(",", "."));
      if (Number.isNaN(n)) return;
      min = Math.min(min, n);
      max = Math.max(max, n);
    });
    if (min !== Infinity) {
      profile.min = String(min);
      profile.max = String(max);
    }
  } else if (type === "date") {
    const sorted = [...freq.keys()].sort();
    profile.min = sorted[0]!;
    profile.max = sorted.at(-1)!;
  }
  const flags = profile.flags;
  if (p === 0) flags.push("VIDE");
  else if (profile.naShare >= 0.95) flags.push("QUASI_VIDE");
  if (distinct === 1) flags.push("CONSTANTE");
  else if (distinct > 1 && (top[0]?.count ?? 0) >= 0.95 * p) flags.push("DOMINANTE");
  if (distinct > 1 && distinct === rows && profile.naShare === 0 && (type === "entier" || type === "texte")) flags.push("CLE");
  else if (KEY_NAME.test(name.trim()) && distinct >= 0.9 * p && distinct < p) {
    flags.push("CLE_DOUBLONS");
    profile.repeats = p - distinct;
  }
  if (commaDecimals >= 1 && commaDecimals >= 0.5 * p) flags.push("VIRGULE_DECIMALE");
  if (typed && p > 0 && numericStrings >= 0.95 * p) flags.push("NOMBRE_EN_TEXTE");
  if (!flags.includes("CLE") && type === "texte" && distinct > 0.5 * rows && rows >= 20) flags.push("CARDINALITE_HAUTE");
  return profile;
}

export function profileTable(table: TableData): TableProfile {
  const columns = table.columns.map((name, i) =>
    profileColumn(
      name,
      table.rows.map((r) => r[i] ?? null),
      table.typed === true,
    ),
  );
  const seen = new Set<string>();
  let duplicateRows = 0;
  for (const r of table.rows) {
    const key = JSON.stringify(r);
    if (seen.has(key)) duplicateRows++;
    else seen.add(key);
  }
  const rowCount = table.rowCount ?? table.rows.length;
  const out: TableProfile = { name: table.name, rowCount, columns, duplicateRows };
  if (table.rows.length < rowCount) out.rowsRead = table.rows.length;
  return out;
}
