// The leaf pages of a document and the text shown on each, with its position and size.
import { logicalOrder, simpleFontEncoding, type BaseEncoding } from "./fontEncoding";
import { Lexer, isDict, isName, isRef, isStr, type PdfDict, type PdfDocument, type PdfRef, type PdfValue } from "./objects";

export interface PdfPage {
  dict: PdfDict;
  ref: PdfRef | null;
  resources: PdfDict | null;
  /** MediaBox inherited down the tree, default Letter. */
  mediaBox: number[];
}

export interface TextRun {
  x: number;
  y: number;
  text: string;
  size: number;
}

type Matrix = [number, number, number, number, number, number];
const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

/** The product where `a` is applied first. */
export function mul(a: Matrix, b: Matrix): Matrix {
  return [
    a[0] * b[0] + a[1] * b[2],
    a[0] * b[1] + a[1] * b[3],
    a[2] * b[0] + a[3] * b[2],
    a[2] * b[1] + a[3] * b[3],
    a[4] * b[0] + a[5] * b[2] + b[4],
    a[4] * b[1] + a[5] * b[3] + b[5],
  ];
}

export async function listPages(doc: PdfDocument): Promise<PdfPage[]> {
  const catalog = await doc.resolve(doc.trailer.v.get("Root"));
  if (!isDict(catalog)) return [];
  const out: PdfPage[] = [];
  const seen = new Set<number>();
  const walk = async (v: PdfValue, resources: PdfDict | null, box: number[], depth: number) => {
    if (depth > 30) return;
    if (isRef(v)) {
      if (seen.has(v.n)) return;
      seen.add(v.n);
    }
    const node = await doc.resolve(v);
    if (!isDict(node)) return;
    const own = await doc.resolve(node.v.get("Resources"));
    const res = isDict(own) ? own : resources;
    const mb = await doc.resolve(node.v.get("MediaBox"));
    const b = Array.isArray(mb) && mb.length === 4 && mb.every((x) => typeof x === "number") ? (mb as number[]) : box;
    const kids = await doc.resolve(node.v.get("Kids"));
    if (!Array.isArray(kids)) {
      out.push({ dict: node, ref: isRef(v) ? v : null, resources: res, mediaBox: b });
      return;
    }
    for (const k of kids) await walk(k, res, b, depth + 1);
  };
  await walk(catalog.v.get("Pages") ?? null, null, [0, 0, 612, 792], 0);
  return out;
}

interface FontInfo {
  composite: boolean;
  map: Map<number, string> | null;
  /** A simple font's own encoding, for the codes its Unicode map leaves out (or when it has none). */
  encoding: Map<number, string> | null;
}

const cp1252 = new TextDecoder("windows-1252");
const BASE_ENCODINGS = new Set<BaseEncoding>(["WinAnsiEncoding", "MacRomanEncoding", "StandardEncoding"]);

async function simpleEncoding(doc: PdfDocument, font: PdfDict): Promise<Map<number, string> | null> {
  const enc = await doc.resolve(font.v.get("Encoding"));
  const baseOf = (v: PdfValue | undefined): BaseEncoding | null => (isName(v) && BASE_ENCODINGS.has(v.v as BaseEncoding) ? (v.v as BaseEncoding) : null);
  if (isName(enc)) {
    const base = baseOf(enc);
    return base && base !== "WinAnsiEncoding" ? simpleFontEncoding(base, []) : null;
  }
  if (!isDict(enc)) return null;
  const diffs = await doc.resolve(enc.v.get("Differences"));
  const items = (Array.isArray(diffs) ? diffs : []).flatMap((d): Array<number | string> => (typeof d === "number" ? [d] : isName(d) ? [d.v] : []));
  // Without a base named, differences apply over the font's own encoding: Adobe's standard one
  // for the Latin Type 1 fonts.
  const own: BaseEncoding = isName(font.v.get("Subtype"), "Type1") ? "StandardEncoding" : "WinAnsiEncoding";
  return simpleFontEncoding(baseOf(await doc.resolve(enc.v.get("BaseEncoding"))) ?? own, items);
}

function utf16be(hex: string): string {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return new TextDecoder("utf-16be").decode(bytes);
}

export function parseToUnicode(text: string): Map<number, string> {
  const map = new Map<number, string>();
  for (const block of text.matchAll(/beginbfchar([\s\S]*?)endbfchar/g))
    for (const m of block[1]!.matchAll(/<([0-9a-fA-F]+)>\s*<([0-9a-fA-F]*)>/g)) map.set(parseInt(m[1]!, 16), utf16be(m[2]!));
  for (const block of text.matchAll(/beginbfrange([\s\S]*?)endbfrange/g))
    for (const m of block[1]!.matchAll(/<([0-9a-fA-F]+)>\s*<([0-9a-fA-F]+)>\s*(<[0-9a-fA-F]*>|\[[^\]]*\])/g)) {
      const lo = parseInt(m[1]!, 16);
      const hi = Math.min(parseInt(m[2]!, 16), lo + 65535);
      const target = m[3]!;
      if (target.startsWith("[")) {
        const items = [...target.matchAll(/<([0-9a-fA-F]*)>/g)].map((x) => utf16be(x[1]!));
        for (let c = lo; c <= hi && c - lo < items.length; c++) map.set(c, items[c - lo]!);
      } else {
        const base = utf16be(target.slice(1, -1));
        const head = base.slice(0, -1);
        const last = base.charCodeAt(base.length - 1);
        for (let c = lo; c <= hi; c++) map.set(c, head + String.fromCharCode(last + (c - lo)));
      }
    }
  return map;
}

async function fontsOf(doc: PdfDocument, resources: PdfDict | null): Promise<Map<string, FontInfo>> {
  const out = new Map<string, FontInfo>();
  const fonts = resources ? await doc.resolve(resources.v.get("Font")) : null;
  if (!isDict(fonts)) return out;
  for (const [key, v] of fonts.v) {
    const f = await doc.resolve(v);
    if (!isDict(f)) continue;
    let map: Map<number, string> | null = null;
    const tu = await doc.resolve(f.v.get("ToUnicode"));
    if (isDict(tu)) {
      try {
        map = parseToUnicode(new TextDecoder("latin1").decode(await doc.decode(tu)));
      } catch {
        map = null;
      }
    }
    const composite = isName(f.v.get("Subtype"), "Type0");
    out.set(key, { composite, map, encoding: composite ? null : await simpleEncoding(doc, f) });
  }
  return out;
}

function decodeShown(bytes: Uint8Array, font: FontInfo | undefined): string {
  if (!font || (!font.map && !font.encoding)) return font?.composite ? "" : cp1252.decode(bytes);
  let out = "";
  if (font.composite) {
    for (let i = 0; i + 1 < bytes.length; i += 2) out += font.map?.get((bytes[i]! << 8) | bytes[i + 1]!) ?? "";
  } else for (const b of bytes) out += font.map?.get(b) ?? font.encoding?.get(b) ?? cp1252.decode(new Uint8Array([b]));
  return out;
}

async function contentOf(doc: PdfDocument, contents: PdfValue | undefined): Promise<Uint8Array> {
  const v = await doc.resolve(contents);
  const list = Array.isArray(v) ? v : [v];
  const parts: Uint8Array[] = [];
  for (const item of list) {
    const s = await doc.resolve(item);
    if (!isDict(s)) continue;
    try {
      parts.push(await doc.decode(s), new Uint8Array([10]));
    } catch {
      /* a stream that cannot be decoded counts as empty */
    }
  }
  const size = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function cleanRun(text: string): string {
  return logicalOrder(text)
    .replace(/[\ue000-\uf8ff]/g, "")
    .replace(/[_.…]{3,}/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

const OPERAND_START = /^[/(<[\-.+0-9]/;

export async function pageTextRuns(doc: PdfDocument, page: PdfPage): Promise<TextRun[]> {
  const runs: TextRun[] = [];
  const interpret = async (content: Uint8Array, resources: PdfDict | null, base: Matrix, depth: number) => {
    const fonts = await fontsOf(doc, resources);
    const lx = new Lexer(content, 0);
    let ctm: Matrix = base;
    const stack: Matrix[] = [];
    let tm: Matrix = IDENTITY;
    let lm: Matrix = IDENTITY;
    let font: FontInfo | undefined;
    let fontSize = 0;
    let leading = 0;
    let current: TextRun | null = null;
    let operands: PdfValue[] = [];
    const endRun = () => {
      current = null;
    };
    const setLine = (m: Matrix) => {
      lm = m;
      tm = m;
      endRun();
    };
    const show = (text: string) => {
      if (!text) return;
      if (!current) {
        if (!text.trim()) return;
        const m = mul(tm, ctm);
        current = { x: m[4], y: m[5], text: "", size: Math.abs(fontSize * Math.sqrt(m[2] * m[2] + m[3] * m[3])) };
        runs.push(current);
      }
      current.text += text;
    };
    const nextLine = () => setLine(mul([1, 0, 0, 1, 0, -leading], lm));
    while (lx.pos < content.length) {
      lx.skipWhite();
      if (lx.pos >= content.length) break;
      const c = String.fromCharCode(content[lx.pos]!);
      const save = lx.pos;
      let v: PdfValue;
      try {
        v = lx.value();
      } catch {
        break;
      }
      if (lx.pos === save) lx.pos++;
      if (OPERAND_START.test(c)) {
        operands.push(v);
        continue;
      }
      const op = isName(v) ? v.v : String(v);
      const nums = operands.filter((o): o is number => typeof o === "number");
      switch (op) {
        case "q":
          stack.push(ctm);
          break;
        case "Q":
          ctm = stack.pop() ?? ctm;
          break;
        case "cm":
          if (nums.length >= 6) ctm = mul(nums.slice(-6) as Matrix, ctm);
          break;
        case "BT":
          setLine(IDENTITY);
          break;
        case "Tf": {
          const f = operands.find((o) => isName(o));
          if (isName(f)) font = fonts.get(f.v);
          fontSize = nums.at(-1) ?? fontSize;
          break;
        }
        case "TL":
          leading = nums.at(-1) ?? leading;
          break;
        case "Tm":
          if (nums.length >= 6) setLine(nums.slice(-6) as Matrix);
          break;
        case "Td":
        case "TD":
          if (nums.length >= 2) {
            const [tx, ty] = nums.slice(-2) as [number, number];
            if (op === "TD") leading = -ty;
            setLine(mul([1, 0, 0, 1, tx, ty], lm));
          }
          break;
        case "T*":
          nextLine();
          break;
        case "'":
        case '"': {
          nextLine();
          const s = operands.at(-1);
          if (isStr(s)) show(decodeShown(s.v, font));
          break;
        }
        case "Tj": {
          const s = operands.at(-1);
          if (isStr(s)) show(decodeShown(s.v, font));
          break;
        }
        case "TJ": {
          const arr = operands.at(-1);
          if (Array.isArray(arr))
            for (const item of arr) {
              if (isStr(item)) show(decodeShown(item.v, font));
              else if (typeof item === "number" && item < -200 && current) show(" ");
            }
          break;
        }
        case "BI": {
          const rest = new TextDecoder("latin1").decode(content.subarray(lx.pos));
          const m = /[\0\t\n\f\r ]EI(?=[\0\t\n\f\r ]|$)/.exec(rest);
          lx.pos = m ? lx.pos + m.index + m[0].length : content.length;
          break;
        }
        case "Do": {
          const n = operands.find((o) => isName(o));
          if (!isName(n) || depth >= 4 || !resources) break;
          const xo = await doc.resolve(resources.v.get("XObject"));
          const form = isDict(xo) ? await doc.resolve(xo.v.get(n.v)) : null;
          if (!isDict(form) || !isName(form.v.get("Subtype"), "Form")) break;
          let data: Uint8Array;
          try {
            data = await doc.decode(form);
          } catch {
            break;
          }
          const own = await doc.resolve(form.v.get("Resources"));
          const mat = await doc.resolve(form.v.get("Matrix"));
          const m = Array.isArray(mat) && mat.length === 6 ? (mat as Matrix) : IDENTITY;
          const before = runs.length;
          await interpret(data, isDict(own) ? own : resources, mul(m, ctm), depth + 1);
          if (runs.length !== before) current = null;
          break;
        }
      }
      operands = [];
    }
  };
  await interpret(await contentOf(doc, page.dict.v.get("Contents")), page.resources, IDENTITY, 0);
  return runs.map((r) => ({ ...r, text: cleanRun(r.text) })).filter((r) => r.text !== "");
}
