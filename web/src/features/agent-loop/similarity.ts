// How close a sterile stop is to the previous one: Dice coefficient of word bigrams.
const normalise = (text: string): string =>
  text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .replace(/\s+/g, " ")
    .trim();

export function sterileSimilarity(a: string, b: string): number {
  const x = normalise(a);
  const y = normalise(b);
  if (x === y) return 1;
  const wx = x.split(" ");
  const wy = y.split(" ");
  if (wx.length < 4 || wy.length < 4) return 0;
  const bigrams = (w: string[]) => w.slice(1).map((word, i) => `${w[i]} ${word}`);
  const bx = bigrams(wx);
  const by = bigrams(wy);
  const pool = new Map<string, number>();
  for (const g of bx) pool.set(g, (pool.get(g) ?? 0) + 1);
  let matched = 0;
  for (const g of by) {
    const left = pool.get(g) ?? 0;
    if (left > 0) {
      matched += 1;
      pool.set(g, left - 1);
    }
  }
  return (2 * matched) / (bx.length + by.length);
}

export const STERILE_THRESHOLD = 0.85;

export function isSterileRepeat(text: string, last: string | null | undefined): boolean {
  return last != null && sterileSimilarity(text, last) >= STERILE_THRESHOLD;
}
