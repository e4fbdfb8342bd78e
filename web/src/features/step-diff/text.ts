// The pieces of an open row, as plain runs the dialog draws: a column's text cut at the ranges it
// shares with the reference, and the folding of long common stretches.
import type { Range } from "$features/variant-diff";

export interface Run {
  text: string;
  shared: boolean;
}

/** The text cut into runs, the given (sorted, disjoint) ranges marked shared. */
export function runsOf(text: string, ranges: readonly Range[]): Run[] {
  const out: Run[] = [];
  let at = 0;
  for (const [a, b] of ranges) {
    if (a > at) out.push({ text: text.slice(at, a), shared: false });
    if (b > a) out.push({ text: text.slice(Math.max(a, at), b), shared: true });
    at = Math.max(at, b);
  }
  if (at < text.length) out.push({ text: text.slice(at), shared: false });
  return out;
}

/** Each column's text as runs shared with the reference; a collapsed column takes no part. */
export function columnRuns(texts: ReadonlyArray<string | null>, ranges: readonly Range[][]): Array<Run[] | null> {
  return texts.map((t, c) => (t === null ? null : runsOf(t, ranges[c] ?? [])));
}

export const FOLD_ABOVE = 20;

/** A common stretch past 20 lines shows its head, "≡ <n> lignes communes", and its tail. */
export function foldLines(lines: readonly string[], shown: number): { head: string[]; hidden: number; tail: string[] } {
  if (lines.length <= FOLD_ABOVE || shown >= lines.length) return { head: [...lines], hidden: 0, tail: [] };
  const keep = Math.max(0, Math.min(lines.length, shown));
  const headCount = Math.ceil(keep / 2) + 3;
  const tailCount = Math.floor(keep / 2) + 3;
  if (headCount + tailCount >= lines.length) return { head: [...lines], hidden: 0, tail: [] };
  return { head: lines.slice(0, headCount), hidden: lines.length - headCount - tailCount, tail: lines.slice(lines.length - tailCount) };
}

/** The path after "Sortie complète : " in a result, when it names the full output's file. */
export function fullOutputPath(text: string): string | null {
  const m = /^.*Sortie complète : (\S[^\n]*?)\s*$/m.exec(text);
  return m ? m[1]! : null;
}
