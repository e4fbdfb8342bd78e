// The quote form's numbers: the next quote number from the existing files, the file names of a
// quote (the typed number never leaves en_cours/), the totals and their French money text.
export function nextQuoteNumber(mdNames: readonly string[], year: number): string {
  const re = new RegExp(`^DEV-${year}-(\\d+)`, "i");
  let max = 0;
  for (const name of mdNames) {
    if (!name.toLowerCase().endsWith(".md")) continue;
    const m = re.exec(name);
    if (m) max = Math.max(max, Number(m[1]));
  }
  return `DEV-${year}-${String(max + 1).padStart(3, "0")}`;
}

/** The number as it may appear in a file name: letters, digits, "-" and "_" only. */
export function quoteFileNumber(number: string): string {
  const safe = number.trim().replace(/[^A-Za-z0-9_-]/g, "-");
  return /[A-Za-z0-9_]/.test(safe) ? safe : "DEV";
}

export function clientSlug(name: string): string {
  const slug = name
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug || "client";
}

/** "en_cours/<number>_<client slug>.md" and its HTML twin. */
export function quoteFileNames(number: string, client: string): { md: string; html: string } {
  const stem = `${quoteFileNumber(number)}_${clientSlug(client)}`;
  return { md: `en_cours/${stem}.md`, html: `en_cours/${stem}.html` };
}

export const round2 = (n: number): number => Math.round((Number.isFinite(n) ? n : 0) * 100) / 100;

/** "1 234,50 €": blank-grouped thousands, a decimal comma, a blank and the euro sign. */
export function moneyText(amount: number): string {
  const v = round2(amount);
  const [int, dec] = Math.abs(v).toFixed(2).split(".");
  return `${v < 0 ? "-" : ""}${int!.replace(/\B(?=(\d{3})+(?!\d))/g, " ")},${dec} €`;
}

export const rateText = (rate: number): string => `${String(Number.isFinite(rate) ? rate : 0).replace(".", ",")} %`;

export interface QuoteLine {
  designation: string;
  qte: number;
  pu_ht: number;
}

export function quoteTotals(lines: readonly QuoteLine[], rate: number): { lineTotals: number[]; ht: number; tva: number; ttc: number } {
  const lineTotals = lines.map((l) => round2((Number.isFinite(l.qte) ? l.qte : 0) * (Number.isFinite(l.pu_ht) ? l.pu_ht : 0)));
  const ht = round2(lineTotals.reduce((a, b) => a + b, 0));
  const tva = round2((ht * (Number.isFinite(rate) ? rate : 0)) / 100);
  return { lineTotals, ht, tva, ttc: round2(ht + tva) };
}
