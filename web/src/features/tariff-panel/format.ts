// French number texts of the tariff panel: at most 3 decimals unless a count is given, "—" for
// values that are not finite, a "+" on positive signed values.
const formats = new Map<string, Intl.NumberFormat>();

function formatter(min: number, max: number): Intl.NumberFormat {
  const key = `${min}:${max}`;
  let f = formats.get(key);
  if (!f) formats.set(key, (f = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: min, maximumFractionDigits: max })));
  return f;
}

/** At most `max` decimals (3 by default). */
export const frNumber = (n: number, max = 3): string => (Number.isFinite(n) ? formatter(0, max).format(n) : "—");

/** Exactly `decimals` decimals. */
export const frFixed = (n: number, decimals: number): string => (Number.isFinite(n) ? formatter(decimals, decimals).format(n) : "—");

/** Rounded to the euro, or with `decimals`, followed by " €". */
export const frEuros = (n: number, decimals = 0): string => `${frFixed(n, decimals)} €`;

export function frSigned(n: number, decimals?: number): string {
  const text = decimals === undefined ? frNumber(n) : frFixed(n, decimals);
  return Number.isFinite(n) && n > 0 ? `+${text}` : text;
}
