// The three standard fonts in WinAnsi: character substitutions, codes, widths and literal strings.

export type FontKey = "F1" | "F2" | "F3";

// Standard metrics of codes 32 to 126, in thousandths of the font size.
const HELVETICA = [
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584,
  556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278,
  469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260,
  334, 584,
];
const HELVETICA_BOLD = [
  278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584,
  611, 975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333,
  584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280,
  389, 584,
];
export const STANDARD_WIDTHS = { Helvetica: HELVETICA, "Helvetica-Bold": HELVETICA_BOLD } as const;

const HIGH_WIDTHS: Record<number, number> = { 128: 556, 133: 1000, 137: 1000, 140: 1000, 149: 350, 150: 556, 151: 1000, 153: 1000, 156: 944, 160: 278, 171: 556, 176: 400, 187: 556 };

const SUBSTITUTIONS: Record<string, string> = {
  "\u2212": "-", "\u2010": "-", "\u2011": "-", "\u2012": "-", "\u2044": "/", "\u2215": "/", "\u2032": "'", "\u2033": '"',
  "≈": "~", "≤": "<=", "≥": ">=", "≠": "!=", "→": "->", "←": "<-", "⇒": "=>",
  "\ufb00": "ff", "\ufb01": "fi", "\ufb02": "fl", "\ufb03": "ffi", "\ufb04": "ffl", "\u2713": "v", "\u2714": "v", "\u2717": "x",
};

const WINANSI_HIGH: Record<string, number> = {
  "€": 128, "‚": 130, "ƒ": 131, "„": 132, "…": 133, "†": 134, "‡": 135, "ˆ": 136, "‰": 137, "Š": 138, "‹": 139, "Œ": 140, "Ž": 142,
  "‘": 145, "’": 146, "“": 147, "”": 148, "•": 149, "–": 150, "—": 151, "˜": 152, "™": 153, "š": 154, "›": 155, "œ": 156, "ž": 158, "Ÿ": 159,
};

const CODE_CHARS = new Map(Object.entries(WINANSI_HIGH).map(([ch, code]) => [code, ch]));

export function substitute(text: string): string {
  let out = "";
  for (const ch of text) out += SUBSTITUTIONS[ch] ?? ch;
  return out;
}

export function winAnsiCode(ch: string): number {
  if (ch === "\u00a0" || ch === "\u202f" || ch === "\u2009") return 32;
  const c = ch.codePointAt(0)!;
  if ((c >= 32 && c <= 126) || (c >= 0xa1 && c <= 0xff)) return c;
  return WINANSI_HIGH[ch] ?? 63;
}

/** The WinAnsi codes of a text, substitutions applied. */
export function winAnsiCodes(text: string): number[] {
  return [...substitute(text)].map(winAnsiCode);
}

function codeWidth(code: number, table: readonly number[]): number {
  if (code >= 32 && code <= 126) return table[code - 32]!;
  const high = HIGH_WIDTHS[code];
  if (high !== undefined) return high;
  const ch = code >= 160 ? String.fromCharCode(code) : (CODE_CHARS.get(code) ?? "o");
  const base = ch.normalize("NFD")[0]!;
  const b = base.charCodeAt(0);
  if (b >= 32 && b <= 126) return table[b - 32]!;
  return table["o".charCodeAt(0) - 32]!;
}

export function textWidth(text: string, font: FontKey, size: number): number {
  const codes = winAnsiCodes(text);
  if (font === "F3") return (codes.length * 600 * size) / 1000;
  const table = font === "F2" ? HELVETICA_BOLD : HELVETICA;
  let sum = 0;
  for (const c of codes) sum += codeWidth(c, table);
  return (sum * size) / 1000;
}

export function pdfStringLiteral(text: string): string {
  let out = "(";
  for (const code of winAnsiCodes(text)) {
    if (code === 0x28 || code === 0x29 || code === 0x5c) out += `\\${String.fromCharCode(code)}`;
    else if (code >= 128) out += `\\${code.toString(8).padStart(3, "0")}`;
    else out += String.fromCharCode(code);
  }
  return `${out})`;
}

/** Numbers of content streams: two decimals at most, shortest form. */
export function num(n: number): string {
  const r = Math.round(n * 100) / 100;
  return String(Object.is(r, -0) ? 0 : r);
}
