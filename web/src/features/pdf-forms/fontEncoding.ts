// The characters of a simple font without a Unicode map: its base encoding (WinAnsi, MacRoman or
// Standard) with its /Differences, glyph names read as Unicode.

const cp1252 = new TextDecoder("windows-1252");

// MacRoman's codes 128 to 255.
const MAC_ROMAN_HIGH =
  "ÄÅÇÉÑÖÜáàâäãåçéèêëíìîïñóòôöõúùûü†°¢£§•¶ß®©™´¨≠ÆØ∞±≤≥¥µ∂∑∏π∫ªºΩæø¿¡¬√ƒ≈∆«»… ÀÃÕŒœ–—“”‘’÷◊ÿŸ⁄€‹›ﬁﬂ‡·‚„‰ÂÊÁËÈÍÎÏÌÓÔ\uf8ffÒÚÛÙıˆ˜¯˘˙˚¸˝˛ˇ";

// Adobe's standard encoding above 0x7F (codes it leaves undefined show nothing); below, ASCII
// but for its curly single quotes.
const STANDARD_HIGH: Record<number, string> = {
  0xa1: "¡", 0xa2: "¢", 0xa3: "£", 0xa4: "⁄", 0xa5: "¥", 0xa6: "ƒ", 0xa7: "§", 0xa8: "¤", 0xa9: "'", 0xaa: "“", 0xab: "«", 0xac: "‹",
  0xad: "›", 0xae: "ﬁ", 0xaf: "ﬂ", 0xb1: "–", 0xb2: "†", 0xb3: "‡", 0xb4: "·", 0xb6: "¶", 0xb7: "•", 0xb8: "‚", 0xb9: "„", 0xba: "”",
  0xbb: "»", 0xbc: "…", 0xbd: "‰", 0xbf: "¿", 0xc1: "`", 0xc2: "´", 0xc3: "ˆ", 0xc4: "˜", 0xc5: "¯", 0xc6: "˘", 0xc7: "˙", 0xc8: "¨",
  0xca: "˚", 0xcb: "¸", 0xcd: "˝", 0xce: "˛", 0xcf: "ˇ", 0xd0: "—", 0xe1: "Æ", 0xe3: "ª", 0xe8: "Ł", 0xe9: "Ø", 0xea: "Œ", 0xeb: "º",
  0xf1: "æ", 0xf5: "ı", 0xf8: "ł", 0xf9: "ø", 0xfa: "œ", 0xfb: "ß",
};

export type BaseEncoding = "WinAnsiEncoding" | "MacRomanEncoding" | "StandardEncoding";

export function baseEncodingChar(code: number, base: BaseEncoding): string {
  if (base === "MacRomanEncoding" && code >= 128) return MAC_ROMAN_HIGH[code - 128] ?? "";
  if (base === "StandardEncoding") {
    if (code >= 0x80) return STANDARD_HIGH[code] ?? "";
    if (code === 0x27) return "’";
    if (code === 0x60) return "‘";
  }
  return cp1252.decode(new Uint8Array([code]));
}

const NAMED: Record<string, string> = {
  space: " ", exclam: "!", quotedbl: '"', numbersign: "#", dollar: "$", percent: "%", ampersand: "&", quotesingle: "'", quoteright: "’",
  quoteleft: "‘", parenleft: "(", parenright: ")", asterisk: "*", plus: "+", comma: ",", hyphen: "-", minus: "−", period: ".", slash: "/",
  zero: "0", one: "1", two: "2", three: "3", four: "4", five: "5", six: "6", seven: "7", eight: "8", nine: "9", colon: ":", semicolon: ";",
  less: "<", equal: "=", greater: ">", question: "?", at: "@", bracketleft: "[", backslash: "\\", bracketright: "]", asciicircum: "^",
  underscore: "_", grave: "`", braceleft: "{", bar: "|", braceright: "}", asciitilde: "~", bullet: "•", endash: "–", emdash: "—",
  ellipsis: "…", quotedblleft: "“", quotedblright: "”", quotesinglbase: "‚", quotedblbase: "„", guillemotleft: "«", guillemotright: "»",
  guilsinglleft: "‹", guilsinglright: "›", degree: "°", Euro: "€", euro: "€", sterling: "£", yen: "¥", cent: "¢", section: "§",
  paragraph: "¶", copyright: "©", registered: "®", trademark: "™", nbspace: "\u00a0", nonbreakingspace: "\u00a0", periodcentered: "·",
  multiply: "×", divide: "÷", plusminus: "±", mu: "µ", germandbls: "ß", AE: "Æ", ae: "æ", OE: "Œ", oe: "œ", Oslash: "Ø", oslash: "ø",
  Lslash: "Ł", lslash: "ł", dotlessi: "ı", Eth: "Ð", eth: "ð", Thorn: "Þ", thorn: "þ", ff: "ff", fi: "fi", fl: "fl", ffi: "ffi", ffl: "ffl",
  exclamdown: "¡", questiondown: "¿", ordfeminine: "ª", ordmasculine: "º", dagger: "†", daggerdbl: "‡", perthousand: "‰", florin: "ƒ",
};

const ACCENTS: Record<string, string> = {
  acute: "\u0301", grave: "\u0300", circumflex: "\u0302", dieresis: "\u0308", tilde: "\u0303", cedilla: "\u0327", ring: "\u030a",
  caron: "\u030c", macron: "\u0304", breve: "\u0306", ogonek: "\u0328", dotaccent: "\u0307", hungarumlaut: "\u030b", commaaccent: "\u0326",
};

/** A glyph name as text: the common names, letters with an accent name ("eacute"), uniXXXX and uXXXX. */
export function glyphNameText(glyph: string): string | undefined {
  // A suffix after a period names a variant of the same glyph ("a.sc").
  const name = glyph.split(".")[0]!;
  if (name.includes("_")) {
    const parts = name.split("_").map(glyphNameText);
    return parts.every((p) => p !== undefined) ? parts.join("") : undefined;
  }
  if (NAMED[name] !== undefined) return NAMED[name];
  if (/^[A-Za-z]$/.test(name)) return name;
  const uni = /^uni((?:[0-9A-F]{4})+)$/.exec(name);
  if (uni) return String.fromCharCode(...uni[1]!.match(/.{4}/g)!.map((h) => parseInt(h, 16)));
  const u = /^u([0-9A-F]{4,6})$/.exec(name);
  if (u) {
    const cp = parseInt(u[1]!, 16);
    return cp <= 0x10ffff ? String.fromCodePoint(cp) : undefined;
  }
  const accented = /^([A-Za-z])([a-z]+)$/.exec(name);
  if (accented && ACCENTS[accented[2]!]) return (accented[1]! + ACCENTS[accented[2]!]).normalize("NFC");
  return undefined;
}

/** Code → text for a simple font: the base encoding, then each /Differences entry over it. */
export function simpleFontEncoding(base: BaseEncoding, differences: ReadonlyArray<number | string>): Map<number, string> {
  const map = new Map<number, string>();
  for (let c = 0; c < 256; c++) map.set(c, baseEncodingChar(c, base));
  let code = 0;
  for (const item of differences) {
    if (typeof item === "number") code = item;
    else {
      const text = glyphNameText(item);
      if (text !== undefined && code >= 0 && code < 256) map.set(code, text);
      code++;
    }
  }
  return map;
}

const STRONG_RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/;
const STRONG_LTR = /[A-Za-z0-9\u00c0-\u024f\u0370-\u03ff\u0400-\u04ff]/;
const MIRRORED: Record<string, string> = { "(": ")", ")": "(", "[": "]", "]": "[", "{": "}", "}": "{", "<": ">", ">": "<", "«": "»", "»": "«" };

/**
 * A run shown left to right holding right-to-left script is in visual order: read back in logical
 * order, its right-to-left stretches reversed and its left-to-right words (numbers, Latin) kept.
 */
export function logicalOrder(text: string): string {
  if (!STRONG_RTL.test(text)) return text;
  const chars = [...text];
  const pieces: Array<{ ltr: boolean; text: string }> = [];
  for (let i = 0; i < chars.length; ) {
    let j = i;
    if (STRONG_LTR.test(chars[i]!)) {
      // Left-to-right words keep the blanks and marks between them.
      while (j < chars.length && !STRONG_RTL.test(chars[j]!)) j++;
      while (j > i + 1 && !STRONG_LTR.test(chars[j - 1]!)) j--;
      pieces.push({ ltr: true, text: chars.slice(i, j).join("") });
    } else {
      while (j < chars.length && !STRONG_LTR.test(chars[j]!)) j++;
      pieces.push({ ltr: false, text: chars.slice(i, j).reverse().map((c) => MIRRORED[c] ?? c).join("") });
    }
    i = j;
  }
  return pieces.reverse().map((p) => p.text).join("");
}
