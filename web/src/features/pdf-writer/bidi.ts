// Right-to-left text in the PDF writer: Arabic letters take their joined forms, and each line is
// put in visual order (the reordering of the Unicode bidirectional algorithm, at the level of runs)
// so that Hebrew and Arabic read as written. Glyphs go on the page left to right.

const isRtl = (cp: number) =>
  (cp >= 0x0590 && cp <= 0x08ff) || (cp >= 0xfb1d && cp <= 0xfdff) || (cp >= 0xfe70 && cp <= 0xfeff) || (cp >= 0x10800 && cp <= 0x10fff);
const isDigit = (cp: number) => (cp >= 0x30 && cp <= 0x39) || (cp >= 0x660 && cp <= 0x669) || (cp >= 0x6f0 && cp <= 0x6f9);
const isStrongLtr = (ch: string) => /\p{L}/u.test(ch) && !isRtl(ch.codePointAt(0)!);

/** Whether a text holds a right-to-left letter. */
export const hasRtl = (text: string): boolean => [...text].some((ch) => isRtl(ch.codePointAt(0)!));

type Kind = "L" | "R" | "D" | "N";
const kindOf = (ch: string): Kind => {
  const cp = ch.codePointAt(0)!;
  if (isDigit(cp)) return "D";
  if (isRtl(cp)) return /\p{L}|\p{M}/u.test(ch) ? "R" : "N";
  return isStrongLtr(ch) ? "L" : "N";
};

/**
 * Embedding levels of a line's characters: the base direction is that of its first strong letter;
 * right-to-left letters are odd, digits among them a level above, neutrals take the direction of
 * the letters on both sides when those agree, else the base.
 */
export function bidiLevels(chars: readonly string[]): number[] {
  const kinds = chars.map(kindOf);
  const first = kinds.find((k) => k === "L" || k === "R");
  const base = first === "R" ? 1 : 0;
  // Digits take the direction of the strong letter before them (the base at the start).
  const strong: Array<"L" | "R"> = [];
  let last: "L" | "R" = base ? "R" : "L";
  for (const k of kinds) {
    if (k === "L" || k === "R") last = k;
    strong.push(k === "D" ? last : k === "L" || k === "R" ? k : last);
  }
  const levels = kinds.map((k, i) => {
    if (k === "L") return base ? 2 : 0;
    if (k === "R") return 1;
    if (k === "D") return strong[i] === "R" ? 2 : base ? 2 : 0;
    return -1;
  });
  for (let i = 0; i < kinds.length; i++) {
    if (levels[i] !== -1) continue;
    let j = i;
    while (j < kinds.length && levels[j] === -1) j++;
    const before = i > 0 ? strong[i - 1]! : base ? "R" : "L";
    const after = j < kinds.length ? (kinds[j] === "D" ? strong[j] : (kinds[j] as "L" | "R")) : base ? "R" : "L";
    const dir = before === after ? before : base ? "R" : "L";
    for (let k = i; k < j; k++) levels[k] = dir === "R" ? 1 : base ? 2 : 0;
    i = j - 1;
  }
  return levels;
}

export interface Piece<F> {
  text: string;
  font: F;
  /** Drawn with its glyphs reversed: an odd level. */
  reversed: boolean;
}

/** A line's runs in visual order: pieces of one level and font, reordered as the levels say. */
export function visualOrder<F>(runs: ReadonlyArray<{ text: string; font: F }>): Array<Piece<F>> {
  const chars: Array<{ ch: string; font: F }> = [];
  for (const r of runs) for (const ch of r.text) chars.push({ ch, font: r.font });
  if (!chars.some((c) => isRtl(c.ch.codePointAt(0)!))) return runs.map((r) => ({ text: r.text, font: r.font, reversed: false }));
  const levels = bidiLevels(chars.map((c) => c.ch));
  const pieces: Array<Piece<F> & { level: number }> = [];
  chars.forEach((c, i) => {
    const last = pieces[pieces.length - 1];
    if (last && last.level === levels[i] && last.font === c.font) last.text += c.ch;
    else pieces.push({ text: c.ch, font: c.font, level: levels[i]!, reversed: levels[i]! % 2 === 1 });
  });
  const max = Math.max(...pieces.map((p) => p.level));
  for (let level = max; level >= 1; level--) {
    for (let i = 0; i < pieces.length; ) {
      if (pieces[i]!.level < level) {
        i++;
        continue;
      }
      let j = i;
      while (j < pieces.length && pieces[j]!.level >= level) j++;
      pieces.splice(i, j - i, ...pieces.slice(i, j).reverse());
      i = j;
    }
  }
  return pieces.map(({ text, font, reversed }) => ({ text, font, reversed }));
}

// Arabic letters and their presentation forms: isolated, final, initial, medial (dual-joining
// letters) or isolated and final (letters that join only to the one before them).
const FORMS: Record<number, [number, 2 | 4]> = {
  0x0622: [0xfe81, 2], 0x0623: [0xfe83, 2], 0x0624: [0xfe85, 2], 0x0625: [0xfe87, 2], 0x0626: [0xfe89, 4], 0x0627: [0xfe8d, 2],
  0x0628: [0xfe8f, 4], 0x0629: [0xfe93, 2], 0x062a: [0xfe95, 4], 0x062b: [0xfe99, 4], 0x062c: [0xfe9d, 4], 0x062d: [0xfea1, 4],
  0x062e: [0xfea5, 4], 0x062f: [0xfea9, 2], 0x0630: [0xfeab, 2], 0x0631: [0xfead, 2], 0x0632: [0xfeaf, 2], 0x0633: [0xfeb1, 4],
  0x0634: [0xfeb5, 4], 0x0635: [0xfeb9, 4], 0x0636: [0xfebd, 4], 0x0637: [0xfec1, 4], 0x0638: [0xfec5, 4], 0x0639: [0xfec9, 4],
  0x063a: [0xfecd, 4], 0x0641: [0xfed1, 4], 0x0642: [0xfed5, 4], 0x0643: [0xfed9, 4], 0x0644: [0xfedd, 4], 0x0645: [0xfee1, 4],
  0x0646: [0xfee5, 4], 0x0647: [0xfee9, 4], 0x0648: [0xfeed, 2], 0x0649: [0xfeef, 2], 0x064a: [0xfef1, 4],
};
const isTransparent = (cp: number) => (cp >= 0x064b && cp <= 0x065f) || cp === 0x0670;

/**
 * The joined form of each Arabic letter of a text in logical order, or the letter itself: one
 * code point per character of the text, so the shown glyph and the letter it stands for pair up.
 */
export function arabicForms(chars: readonly string[]): number[] {
  const cps = chars.map((c) => c.codePointAt(0)!);
  const neighbour = (i: number, step: number) => {
    for (let k = i + step; k >= 0 && k < cps.length; k += step) if (!isTransparent(cps[k]!)) return cps[k]!;
    return -1;
  };
  return cps.map((cp, i) => {
    const forms = FORMS[cp];
    if (!forms) return cp;
    const prev = FORMS[neighbour(i, -1)];
    const next = FORMS[neighbour(i, 1)];
    const joinsBefore = prev?.[1] === 4;
    const joinsAfter = forms[1] === 4 && next !== undefined;
    const form = joinsBefore && joinsAfter ? 3 : joinsBefore ? 1 : joinsAfter ? 2 : 0;
    return forms[0] + form;
  });
}
