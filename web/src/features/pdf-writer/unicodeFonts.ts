// Fonts for text beyond WinAnsi: DejaVu Sans, Sans Bold and Sans Mono, embedded as subsets
// (Type 0, Identity-H, with a ToUnicode map so the text reads back as written).
import { arabicForms } from "./bidi";
import { pdfStringLiteral, substitute, textWidth, winAnsiCode, type FontKey } from "./fonts";
import { parseTrueType, type TrueTypeFont } from "./trueType";
import { FONT_FILES } from "./fontFiles";

/** How a document measures and writes its text in the three font slots. */
export interface FontSet {
  width(text: string, font: FontKey, size: number): number;
  /** The operand of Tj for the text (in logical order); `reversed` puts its glyphs right to left. */
  show(text: string, font: FontKey, reversed?: boolean): string;
  /** Whether the body font has no glyph for the letter, which is then written "?". */
  lacks(ch: string): boolean;
  /** The font dictionaries of the used slots, as objects numbered from `first`. */
  objects(first: number): { fonts: Array<[FontKey, number]>; bodies: string[] };
}

const BASE_NAMES: Record<FontKey, string> = { F1: "DejaVuSans", F2: "DejaVuSans-Bold", F3: "DejaVuSansMono" };

const lacksWinAnsi = (ch: string) => [...substitute(ch)].some((c) => c !== "?" && winAnsiCode(c) === 63);

export const STANDARD_FONTS: FontSet = {
  width: textWidth,
  show: (text, _font, reversed) => pdfStringLiteral(reversed ? [...text].reverse().join("") : text),
  lacks: (ch) => ch.codePointAt(0)! >= 32 && lacksWinAnsi(ch),
  objects(first) {
    const keys: FontKey[] = ["F1", "F2", "F3"];
    return {
      fonts: keys.map((k, i) => [k, first + i]),
      bodies: ["Helvetica", "Helvetica-Bold", "Courier"].map((n) => `<< /Type /Font /Subtype /Type1 /BaseFont /${n} /Encoding /WinAnsiEncoding >>`),
    };
  },
};

/** Whether the standard fonts would write some letter of the text as "?". */
export function needsUnicodeFonts(text: string): boolean {
  for (const ch of substitute(text)) if (ch !== "?" && ch.codePointAt(0)! >= 32 && winAnsiCode(ch) === 63) return true;
  return false;
}

class SlotUse {
  /** Original glyph → [new glyph, text]; new glyphs are numbered from 1 in order of first use. */
  glyphs = new Map<number, [number, string]>();
  constructor(readonly font: TrueTypeFont) {}

  /** Whether the font writes the letter, as itself or its standard substitute. */
  covers(ch: string): boolean {
    const cp = ch.codePointAt(0)!;
    if (cp < 32 || this.font.glyphOf(cp)) return true;
    const sub = substitute(ch);
    return sub !== ch && [...sub].every((c) => this.font.glyphOf(c.codePointAt(0)!));
  }

  // Glyphs of the text: Arabic letters in their joined forms where the font has them (the text
  // stays the letter), a letter the font lacks takes its standard substitute, else "?".
  glyphsOf(text: string): Array<[number, string]> {
    const out: Array<[number, string]> = [];
    const chars = [...text];
    const forms = arabicForms(chars);
    for (const [i, ch] of chars.entries()) {
      const cp = ch.codePointAt(0)!;
      const g = cp < 32 ? 0 : this.font.glyphOf(forms[i]!) || this.font.glyphOf(cp);
      if (g) out.push([g, ch]);
      else {
        const sub = substitute(ch);
        const parts = sub !== ch ? [...sub].map((c) => [this.font.glyphOf(c.codePointAt(0)!), c] as [number, string]) : [];
        if (parts.length && parts.every(([pg]) => pg)) out.push(...parts);
        else out.push([this.font.glyphOf(63), "?"]);
      }
    }
    return out;
  }

  renumber(gid: number, text: string): number {
    let e = this.glyphs.get(gid);
    if (!e) this.glyphs.set(gid, (e = [this.glyphs.size + 1, text]));
    return e[0];
  }
}

const hex4 = (n: number) => n.toString(16).toUpperCase().padStart(4, "0");

/** UTF-16BE in hex capitals, without a byte order mark. */
export function utf16Hex(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) out += hex4(text.charCodeAt(i));
  return out;
}

/** ASCII85, so that the document stays plain ASCII. */
export function ascii85(data: Uint8Array): string {
  let out = "";
  for (let i = 0; i < data.length; i += 4) {
    const n = Math.min(4, data.length - i);
    let v = 0;
    for (let k = 0; k < 4; k++) v = v * 256 + (k < n ? data[i + k]! : 0);
    if (v === 0 && n === 4) {
      out += "z";
      continue;
    }
    const digits: string[] = [];
    for (let k = 0; k < 5; k++) {
      digits.unshift(String.fromCharCode(33 + (v % 85)));
      v = Math.floor(v / 85);
    }
    out += digits.slice(0, n + 1).join("");
  }
  // Lines of 76 characters at most.
  return `${out.replace(/.{76}/g, "$&\n")}~>`;
}

function toUnicodeCMap(entries: Array<[number, string]>): string {
  const lines = ["/CIDInit /ProcSet findresource begin", "12 dict begin", "begincmap", "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def", "/CMapName /Adobe-Identity-UCS def", "/CMapType 2 def", "1 begincodespacerange", "<0000> <FFFF>", "endcodespacerange"];
  for (let i = 0; i < entries.length; i += 100) {
    const block = entries.slice(i, i + 100);
    lines.push(`${block.length} beginbfchar`, ...block.map(([g, t]) => `<${hex4(g)}> <${utf16Hex(t)}>`), "endbfchar");
  }
  lines.push("endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end");
  return lines.join("\n");
}

// Six capitals naming the subset, from the glyphs it holds.
function subsetTag(gids: readonly number[]): string {
  let h = 2166136261;
  for (const g of gids) h = Math.imul(h ^ g, 16777619) >>> 0;
  let tag = "";
  for (let i = 0; i < 6; i++) {
    tag += String.fromCharCode(65 + (h % 26));
    h = Math.floor(h / 26) + i * 7919;
  }
  return tag;
}

export function unicodeFontSet(fonts: Record<FontKey, TrueTypeFont>): FontSet {
  const slots = new Map<FontKey, SlotUse>();
  const slot = (k: FontKey) => {
    let s = slots.get(k);
    if (!s) slots.set(k, (s = new SlotUse(fonts[k])));
    return s;
  };
  return {
    width(text, key, size) {
      const s = slot(key);
      let sum = 0;
      for (const [g] of s.glyphsOf(text)) sum += s.font.advance(g);
      return (sum * size) / 1000;
    },
    show(text, key, reversed) {
      const s = slot(key);
      const glyphs = s.glyphsOf(text);
      if (reversed) glyphs.reverse();
      return `<${glyphs.map(([g, t]) => hex4(s.renumber(g, t))).join("")}>`;
    },
    lacks: (ch) => !slot("F1").covers(ch),
    objects(first) {
      const out: { fonts: Array<[FontKey, number]>; bodies: string[] } = { fonts: [], bodies: [] };
      for (const key of ["F1", "F2", "F3"] as const) {
        const s = slots.get(key);
        if (!s || !s.glyphs.size) continue;
        const n = first + out.bodies.length;
        const used = [...s.glyphs].sort((a, b) => a[1][0] - b[1][0]);
        const gids = used.map(([g]) => g);
        const file = s.font.subset(gids);
        const f = s.font;
        const fontName = `${subsetTag(gids)}+${BASE_NAMES[key]}`;
        const widths = used.map(([g, [ng]]) => `${ng} [${f.advance(g)}]`).join(" ");
        const flags = key === "F3" ? 33 : 32;
        out.fonts.push([key, n]);
        out.bodies.push(
          `<< /Type /Font /Subtype /Type0 /BaseFont /${fontName} /Encoding /Identity-H /DescendantFonts [${n + 1} 0 R] /ToUnicode ${n + 4} 0 R >>`,
          `<< /Type /Font /Subtype /CIDFontType2 /BaseFont /${fontName} /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ${n + 2} 0 R /DW ${f.advance(0)} /W [${widths}] /CIDToGIDMap /Identity >>`,
          `<< /Type /FontDescriptor /FontName /${fontName} /Flags ${flags} /FontBBox [${f.bbox.join(" ")}] /ItalicAngle 0 /Ascent ${f.ascent} /Descent ${f.descent} /CapHeight ${f.capHeight} /StemV ${key === "F2" ? 120 : 80} /FontFile2 ${n + 3} 0 R >>`,
        );
        const encoded = ascii85(file);
        out.bodies.push(`<< /Length ${encoded.length} /Length1 ${file.length} /Filter /ASCII85Decode >>\nstream\n${encoded}\nendstream`);
        const cmap = toUnicodeCMap(used.map(([, [ng, t]]) => [ng, t]));
        out.bodies.push(`<< /Length ${cmap.length} >>\nstream\n${cmap}\nendstream`);
      }
      return out;
    },
  };
}

/** Reads the bytes of one font file; the page fetches them from its own assets. */
export type FontFileReader = (file: string) => Promise<Uint8Array>;

const fetchFontFile: FontFileReader = async (file) => {
  const base = (import.meta.env?.BASE_URL as string | undefined) ?? "/";
  const res = await fetch(`${base}fonts/${file}`);
  if (!res.ok) throw new Error(`police ${file} introuvable (HTTP ${res.status})`);
  return new Uint8Array(await res.arrayBuffer());
};

let loaded: Promise<Record<FontKey, TrueTypeFont>> | null = null;

/** The three fonts, read once at their first use; a failed read is tried again next time. */
export function loadUnicodeFonts(read: FontFileReader = fetchFontFile): Promise<Record<FontKey, TrueTypeFont>> {
  if (read !== fetchFontFile) return readAll(read);
  loaded ??= readAll(read).catch((err) => {
    loaded = null;
    throw err;
  });
  return loaded;
}

async function readAll(read: FontFileReader): Promise<Record<FontKey, TrueTypeFont>> {
  const [f1, f2, f3] = await Promise.all((["F1", "F2", "F3"] as const).map(async (k) => parseTrueType(await read(FONT_FILES[k]))));
  return { F1: f1!, F2: f2!, F3: f3! };
}
