// Our own reader of the PDF file structure: the tokenizer, the cross-reference chain (classic,
// streams, hybrid, incremental), the rebuild by scanning, objects from the file and from object
// streams, Flate with PNG predictors, files encrypted without a user password, and
// serialisation back to PDF syntax.
import { inflate, inflateBudgetOf, InflateLimitError, latin1 } from "$features/containers";
import { PDF_MAX_NESTING, PDF_STREAM_INFLATE_LIMIT } from "./limits";
import { openStandardSecurity, type Decryptor, type EncryptParams } from "./security";

export const PDF_TOO_DEEP = "objet PDF trop imbriqué";
export const PDF_STREAM_TOO_LARGE = "flux PDF trop volumineux";

export interface PdfName {
  t: "name";
  v: string;
}
export interface PdfString {
  t: "str";
  v: Uint8Array;
}
export interface PdfRef {
  t: "ref";
  n: number;
  g: number;
}
export interface PdfDict {
  t: "dict";
  v: Map<string, PdfValue>;
  stream?: Uint8Array;
}
export type PdfValue = null | boolean | number | PdfName | PdfString | PdfRef | PdfDict | PdfValue[];

export const name = (v: string): PdfName => ({ t: "name", v });
export const str = (v: Uint8Array): PdfString => ({ t: "str", v });
export const ref = (n: number, g = 0): PdfRef => ({ t: "ref", n, g });
export const dict = (entries: Array<[string, PdfValue]> = []): PdfDict => ({ t: "dict", v: new Map(entries) });

export const isDict = (v: PdfValue | undefined): v is PdfDict => typeof v === "object" && v !== null && !Array.isArray(v) && v.t === "dict";
export const isName = (v: PdfValue | undefined, n?: string): v is PdfName =>
  typeof v === "object" && v !== null && !Array.isArray(v) && v.t === "name" && (n === undefined || v.v === n);
export const isRef = (v: PdfValue | undefined): v is PdfRef => typeof v === "object" && v !== null && !Array.isArray(v) && v.t === "ref";
export const isStr = (v: PdfValue | undefined): v is PdfString => typeof v === "object" && v !== null && !Array.isArray(v) && v.t === "str";

const WHITE = new Set([0, 9, 10, 12, 13, 32]);
const DELIM = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);

export class Lexer {
  private depth = 0;

  constructor(
    readonly b: Uint8Array,
    public pos = 0,
  ) {}

  /** A container value, read with the nesting bound held. */
  private nested<T>(read: () => T): T {
    if (this.depth >= PDF_MAX_NESTING) throw new Error(PDF_TOO_DEEP);
    this.depth++;
    try {
      return read();
    } finally {
      this.depth--;
    }
  }

  skipWhite(): void {
    const b = this.b;
    while (this.pos < b.length) {
      const c = b[this.pos]!;
      if (WHITE.has(c)) this.pos++;
      else if (c === 0x25) {
        while (this.pos < b.length && b[this.pos] !== 10 && b[this.pos] !== 13) this.pos++;
      } else break;
    }
  }

  private word(): string {
    const start = this.pos;
    while (this.pos < this.b.length && !WHITE.has(this.b[this.pos]!) && !DELIM.has(this.b[this.pos]!)) this.pos++;
    return latin1(this.b, start, this.pos);
  }

  /** The next value; keywords and operators come back as names. */
  value(): PdfValue {
    this.skipWhite();
    const b = this.b;
    const c = b[this.pos];
    if (c === undefined) return null;
    if (c === 0x2f) {
      this.pos++;
      const start = this.pos;
      const bytes: number[] = [];
      while (this.pos < b.length && !WHITE.has(b[this.pos]!) && !DELIM.has(b[this.pos]!)) {
        if (b[this.pos] === 0x23 && /^[0-9a-fA-F]{2}$/.test(latin1(b, this.pos + 1, this.pos + 3))) {
          bytes.push(parseInt(latin1(b, this.pos + 1, this.pos + 3), 16));
          this.pos += 3;
        } else bytes.push(b[this.pos++]!);
      }
      void start;
      return name(new TextDecoder().decode(new Uint8Array(bytes)));
    }
    if (c === 0x28) return this.literal();
    if (c === 0x3c && b[this.pos + 1] === 0x3c) {
      this.pos += 2;
      return this.nested(() => {
        const d = dict();
        for (;;) {
          this.skipWhite();
          if (this.pos >= b.length) throw new Error("PDF : dictionnaire non fermé");
          if (b[this.pos] === 0x3e && b[this.pos + 1] === 0x3e) {
            this.pos += 2;
            return d;
          }
          const key = this.value();
          if (!isName(key)) throw new Error("PDF : clé de dictionnaire invalide");
          d.v.set(key.v, this.value());
        }
      });
    }
    if (c === 0x3c) {
      this.pos++;
      let hex = "";
      while (this.pos < b.length && b[this.pos] !== 0x3e) {
        const ch = String.fromCharCode(b[this.pos++]!);
        if (/[0-9a-fA-F]/.test(ch)) hex += ch;
      }
      this.pos++;
      if (hex.length % 2) hex += "0";
      const out = new Uint8Array(hex.length / 2);
      for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
      return str(out);
    }
    if (c === 0x5b) {
      this.pos++;
      return this.nested(() => {
        const arr: PdfValue[] = [];
        for (;;) {
          this.skipWhite();
          if (this.pos >= b.length) throw new Error("PDF : tableau non fermé");
          if (b[this.pos] === 0x5d) {
            this.pos++;
            return arr;
          }
          arr.push(this.value());
        }
      });
    }
    const w = this.word();
    if (w === "") {
      this.pos++;
      return null;
    }
    if (w === "true") return true;
    if (w === "false") return false;
    if (w === "null") return null;
    if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(w)) return name(w);
    if (/^\d+$/.test(w)) {
      const save = this.pos;
      this.skipWhite();
      const g = this.word();
      if (/^\d+$/.test(g)) {
        this.skipWhite();
        if (this.b[this.pos] === 0x52 && (this.pos + 1 >= b.length || WHITE.has(b[this.pos + 1]!) || DELIM.has(b[this.pos + 1]!))) {
          this.pos++;
          return ref(Number(w), Number(g));
        }
      }
      this.pos = save;
    }
    return Number(w);
  }

  private literal(): PdfString {
    const b = this.b;
    this.pos++;
    const out: number[] = [];
    let depth = 1;
    while (this.pos < b.length) {
      const c = b[this.pos++]!;
      if (c === 0x5c) {
        const n = b[this.pos++];
        if (n === undefined) break;
        const map: Record<number, number> = { 0x6e: 10, 0x72: 13, 0x74: 9, 0x62: 8, 0x66: 12 };
        if (map[n] !== undefined) out.push(map[n]!);
        else if (n >= 0x30 && n <= 0x37) {
          let v = n - 0x30;
          for (let k = 0; k < 2 && b[this.pos]! >= 0x30 && b[this.pos]! <= 0x37; k++) v = v * 8 + (b[this.pos++]! - 0x30);
          out.push(v & 0xff);
        } else if (n === 13) {
          if (b[this.pos] === 10) this.pos++;
        } else if (n !== 10) out.push(n);
      } else if (c === 0x28) {
        depth++;
        out.push(c);
      } else if (c === 0x29) {
        if (--depth === 0) break;
        out.push(c);
      } else out.push(c);
    }
    return str(new Uint8Array(out));
  }
}

export type XrefEntry = { kind: "n"; off: number; g: number } | { kind: "c"; stm: number; idx: number };

/** Text strings of PDF: UTF-16BE or UTF-8 with their marks, else one character per byte. */
export function pdfTextString(bytes: Uint8Array): string {
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder("utf-16be").decode(bytes.subarray(2));
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return new TextDecoder().decode(bytes.subarray(3));
  return latin1(bytes);
}

function unpredict(data: Uint8Array, columns: number, colors: number): Uint8Array {
  const rowLen = columns * colors;
  const bpp = colors;
  const rows = Math.floor(data.length / (rowLen + 1));
  const out = new Uint8Array(rows * rowLen);
  for (let r = 0; r < rows; r++) {
    const type = data[r * (rowLen + 1)]!;
    const src = data.subarray(r * (rowLen + 1) + 1, (r + 1) * (rowLen + 1));
    const at = r * rowLen;
    for (let i = 0; i < rowLen; i++) {
      const left = i >= bpp ? out[at + i - bpp]! : 0;
      const up = r > 0 ? out[at - rowLen + i]! : 0;
      const ul = r > 0 && i >= bpp ? out[at - rowLen + i - bpp]! : 0;
      let v = src[i]!;
      if (type === 1) v += left;
      else if (type === 2) v += up;
      else if (type === 3) v += (left + up) >> 1;
      else if (type === 4) {
        const p = left + up - ul;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - ul);
        v += pa <= pb && pa <= pc ? left : pb <= pc ? up : ul;
      }
      out[at + i] = v & 0xff;
    }
  }
  return out;
}

const indexOfBytes = (hay: Uint8Array, needle: string, from: number): number => {
  const n = [...needle].map((c) => c.charCodeAt(0));
  outer: for (let i = from; i <= hay.length - n.length; i++) {
    for (let k = 0; k < n.length; k++) if (hay[i + k] !== n[k]) continue outer;
    return i;
  }
  return -1;
};

export class PdfDocument {
  xref = new Map<number, XrefEntry>();
  trailer: PdfDict = dict();
  lastXref = 0;
  xrefIsStream = false;
  /** Encrypted and not opened: a user password is needed, or the security handler is unknown. */
  locked = false;
  private decryptor: Decryptor | null = null;
  private encryptRef = -1;
  private cache = new Map<number, PdfValue>();
  private objStreams = new Map<number, Promise<{ offsets: Array<[number, number]>; data: Uint8Array; first: number }>>();

  private constructor(readonly bytes: Uint8Array) {}

  static async open(bytes: Uint8Array): Promise<PdfDocument> {
    if (!latin1(bytes, 0, Math.min(1024, bytes.length)).includes("%PDF-")) throw new Error("pas un PDF");
    const doc = new PdfDocument(bytes);
    try {
      await doc.readChain();
      if (!doc.trailer.v.has("Root")) throw new Error("trailer sans Root");
    } catch {
      doc.xref.clear();
      doc.cache.clear();
      doc.objStreams.clear();
      doc.trailer = dict();
      doc.xrefIsStream = false;
      await doc.scan();
    }
    await doc.openSecurity();
    return doc;
  }

  get encrypted(): boolean {
    return this.trailer.v.has("Encrypt");
  }

  private async openSecurity(): Promise<void> {
    const raw = this.trailer.v.get("Encrypt");
    if (raw === undefined) return;
    if (isRef(raw)) this.encryptRef = raw.n;
    const enc = await this.resolve(raw);
    const params = isDict(enc) ? await this.encryptParams(enc) : null;
    this.decryptor = params ? await openStandardSecurity(params).catch(() => null) : null;
    this.locked = !this.decryptor;
    // What was read before the key was known (the catalogue search of a rebuilt file) is read again.
    this.cache.clear();
    this.objStreams.clear();
  }

  private async encryptParams(enc: PdfDict): Promise<EncryptParams | null> {
    const get = (k: string) => this.resolve(enc.v.get(k));
    const num = async (k: string, fallback: number) => {
      const v = await get(k);
      return typeof v === "number" ? v : fallback;
    };
    const bytes = async (k: string) => {
      const v = await get(k);
      return isStr(v) ? v.v : undefined;
    };
    const filter = await get("Filter");
    const o = await bytes("O");
    const u = await bytes("U");
    if (!isName(filter) || !o || !u) return null;
    const ids = await this.resolve(this.trailer.v.get("ID"));
    const first = Array.isArray(ids) ? await this.resolve(ids[0]) : null;
    const cf = await get("CF");
    const method = async (k: string) => {
      const f = await get(k);
      const entry = isName(f) && isDict(cf) ? await this.resolve(cf.v.get(f.v)) : null;
      const cfm = isDict(entry) ? await this.resolve(entry.v.get("CFM")) : null;
      return isName(cfm) ? cfm.v : undefined;
    };
    return {
      filter: filter.v,
      v: await num("V", 0),
      r: await num("R", 0),
      length: await num("Length", 40),
      o,
      u,
      ue: await bytes("UE"),
      p: await num("P", 0),
      id0: isStr(first) ? first.v : new Uint8Array(0),
      encryptMetadata: (await get("EncryptMetadata")) !== false,
      stmMethod: await method("StmF"),
      strMethod: await method("StrF"),
    };
  }

  // Strings and streams of object n opened with its key; the cross-reference streams and, when
  // the file says so, the metadata streams are stored in clear.
  private async decrypted(v: PdfValue, n: number, g: number, d: Decryptor): Promise<PdfValue> {
    if (isStr(v)) return str(await d.string(n, g, v.v));
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) v[i] = await this.decrypted(v[i]!, n, g, d);
      return v;
    }
    if (!isDict(v)) return v;
    for (const [k, x] of v.v) v.v.set(k, await this.decrypted(x, n, g, d));
    const type = v.v.get("Type");
    if (v.stream && !isName(type, "XRef") && !(isName(type, "Metadata") && !d.encryptMetadata)) v.stream = await d.stream(n, g, v.stream);
    return v;
  }

  private async readChain(): Promise<void> {
    const tail = latin1(this.bytes, Math.max(0, this.bytes.length - 2048));
    const m = [...tail.matchAll(/startxref\s+(\d+)/g)].at(-1);
    if (!m) throw new Error("startxref absent");
    this.lastXref = Number(m[1]);
    const seen = new Set<number>();
    let offset: number | null = this.lastXref;
    let first = true;
    while (offset !== null && !seen.has(offset) && offset >= 0 && offset < this.bytes.length) {
      seen.add(offset);
      const lx = new Lexer(this.bytes, offset);
      lx.skipWhite();
      let trailer: PdfDict;
      if (latin1(this.bytes, lx.pos, lx.pos + 4) === "xref") {
        lx.pos += 4;
        trailer = this.classicSection(lx);
        const stm = trailer.v.get("XRefStm");
        if (typeof stm === "number") await this.streamSection(stm);
      } else {
        trailer = await this.streamSection(offset);
        if (first) this.xrefIsStream = true;
      }
      if (first) this.trailer = trailer;
      first = false;
      const prev = trailer.v.get("Prev");
      offset = typeof prev === "number" ? prev : null;
    }
  }

  private classicSection(lx: Lexer): PdfDict {
    for (;;) {
      const a = lx.value();
      if (isName(a, "trailer")) {
        const t = lx.value();
        if (!isDict(t)) throw new Error("trailer invalide");
        return t;
      }
      const count = lx.value();
      if (typeof a !== "number" || typeof count !== "number" || !Number.isInteger(a) || !Number.isInteger(count)) throw new Error("xref invalide");
      for (let i = 0; i < count; i++) {
        const off = lx.value();
        const gen = lx.value();
        const kind = lx.value();
        if (typeof off !== "number" || typeof gen !== "number") throw new Error("xref invalide");
        if (!this.xref.has(a + i)) this.xref.set(a + i, { kind: "n", off: isName(kind, "f") ? -1 : off, g: gen });
      }
    }
  }

  private async streamSection(offset: number): Promise<PdfDict> {
    const obj = this.parseAt(offset).value;
    if (!isDict(obj) || !isName(obj.v.get("Type"), "XRef")) throw new Error("flux xref attendu");
    const data = await this.decode(obj);
    const w = (obj.v.get("W") as number[] | undefined) ?? [1, 2, 1];
    const size = (obj.v.get("Size") as number | undefined) ?? 0;
    const index = (obj.v.get("Index") as number[] | undefined) ?? [0, size];
    const rowLen = w.reduce((a, b) => a + b, 0);
    let at = 0;
    const field = (width: number) => {
      let v = 0;
      for (let i = 0; i < width; i++) v = v * 256 + (data[at++] ?? 0);
      return v;
    };
    for (let k = 0; k + 1 < index.length; k += 2) {
      const start = index[k]!;
      for (let i = 0; i < index[k + 1]! && at + rowLen <= data.length; i++) {
        const type = w[0] === 0 ? 1 : field(w[0]!);
        const f2 = field(w[1]!);
        const f3 = field(w[2]!);
        const n = start + i;
        if (this.xref.has(n)) continue;
        if (type === 1) this.xref.set(n, { kind: "n", off: f2, g: f3 });
        else if (type === 2) this.xref.set(n, { kind: "c", stm: f2, idx: f3 });
        else this.xref.set(n, { kind: "n", off: -1, g: f3 });
      }
    }
    return obj;
  }

  private async scan(): Promise<void> {
    const text = latin1(this.bytes);
    for (const m of text.matchAll(/(?:^|[\0\t\n\f\r ])(\d+)[\0\t\n\f\r ]+(\d+)[\0\t\n\f\r ]+obj\b/g)) {
      const off = m.index + (m[0].length - m[0].trimStart().length);
      this.xref.set(Number(m[1]), { kind: "n", off, g: Number(m[2]) });
    }
    const t = text.lastIndexOf("trailer");
    if (t >= 0) {
      try {
        const v = new Lexer(this.bytes, t + 7).value();
        if (isDict(v)) this.trailer = v;
      } catch {
        /* no usable trailer */
      }
    }
    if (!this.trailer.v.has("Root")) {
      for (const [n] of [...this.xref].sort((a, b) => (a[1].kind === "n" ? a[1].off : 0) - (b[1].kind === "n" ? b[1].off : 0))) {
        const v = await this.get(n).catch(() => null);
        if (isDict(v) && isName(v.v.get("Type"), "Catalog")) {
          this.trailer.v.set("Root", ref(n, this.gen(n)));
          break;
        }
      }
    }
  }

  private parseAt(offset: number): { value: PdfValue } {
    const lx = new Lexer(this.bytes, offset);
    const n = lx.value();
    const g = lx.value();
    const kw = lx.value();
    if (typeof n !== "number" || typeof g !== "number" || !isName(kw, "obj")) throw new Error(`objet attendu à ${offset}`);
    const value = lx.value();
    if (isDict(value)) {
      const save = lx.pos;
      lx.skipWhite();
      if (latin1(this.bytes, lx.pos, lx.pos + 6) === "stream") {
        let start = lx.pos + 6;
        if (this.bytes[start] === 13) start++;
        if (this.bytes[start] === 10) start++;
        value.stream = this.streamBytes(value, start);
      } else lx.pos = save;
    }
    return { value };
  }

  private streamBytes(d: PdfDict, start: number): Uint8Array {
    let len = d.v.get("Length");
    if (isRef(len)) {
      const e = this.xref.get(len.n);
      len = e && e.kind === "n" && e.off >= 0 ? (this.parseAt(e.off).value as PdfValue) : undefined;
    }
    if (typeof len === "number" && len >= 0 && start + len <= this.bytes.length) {
      const after = latin1(this.bytes, start + len, Math.min(this.bytes.length, start + len + 32)).trimStart();
      if (after.startsWith("endstream")) return this.bytes.subarray(start, start + len);
    }
    let end = indexOfBytes(this.bytes, "endstream", start);
    if (end < 0) end = this.bytes.length;
    let stop = end;
    if (this.bytes[stop - 1] === 10) stop--;
    if (this.bytes[stop - 1] === 13) stop--;
    return this.bytes.subarray(start, Math.max(start, stop));
  }

  size(): number {
    const s = this.trailer.v.get("Size");
    const highest = Math.max(-1, ...this.xref.keys());
    return Math.max(typeof s === "number" ? s : 0, highest + 1);
  }

  gen(n: number): number {
    const e = this.xref.get(n);
    return e && e.kind === "n" ? e.g : 0;
  }

  async get(n: number): Promise<PdfValue> {
    if (this.cache.has(n)) return this.cache.get(n)!;
    const e = this.xref.get(n);
    let v: PdfValue = null;
    if (e?.kind === "n" && e.off >= 0) {
      v = this.parseAt(e.off).value;
      if (this.decryptor && n !== this.encryptRef) v = await this.decrypted(v, n, e.g, this.decryptor);
    } else if (e?.kind === "c") {
      const s = await this.objectStream(e.stm);
      const pair = s.offsets[e.idx];
      if (pair) v = new Lexer(s.data, s.first + pair[1]).value();
    }
    this.cache.set(n, v);
    return v;
  }

  private objectStream(n: number) {
    let p = this.objStreams.get(n);
    if (!p) {
      p = (async () => {
        const s = await this.get(n);
        if (!isDict(s)) throw new Error(`flux d'objets ${n} illisible`);
        const data = await this.decode(s);
        const count = (s.v.get("N") as number | undefined) ?? 0;
        const first = (s.v.get("First") as number | undefined) ?? 0;
        const lx = new Lexer(data, 0);
        const offsets: Array<[number, number]> = [];
        for (let i = 0; i < count; i++) offsets.push([lx.value() as number, lx.value() as number]);
        return { offsets, data, first };
      })();
      this.objStreams.set(n, p);
    }
    return p;
  }

  async resolve(v: PdfValue | undefined): Promise<PdfValue> {
    let cur: PdfValue = v ?? null;
    for (let i = 0; i < 16 && isRef(cur); i++) cur = await this.get(cur.n);
    return cur;
  }

  // One stream may not inflate past its cap, nor the document past its budget.
  private async inflateStream(data: Uint8Array): Promise<Uint8Array> {
    let out: Uint8Array;
    try {
      out = await inflate(data, "deflate", { keepPartial: true, limit: PDF_STREAM_INFLATE_LIMIT + 1, budget: inflateBudgetOf(this.bytes) });
    } catch (err) {
      if (err instanceof InflateLimitError) throw new Error(PDF_STREAM_TOO_LARGE);
      throw err;
    }
    if (out.length > PDF_STREAM_INFLATE_LIMIT) throw new Error(PDF_STREAM_TOO_LARGE);
    return out;
  }

  async decode(d: PdfDict): Promise<Uint8Array> {
    let data = d.stream ?? new Uint8Array(0);
    const filter = await this.resolve(d.v.get("Filter"));
    const filters = Array.isArray(filter) ? filter : filter ? [filter] : [];
    const parms = await this.resolve(d.v.get("DecodeParms"));
    const parmList = Array.isArray(parms) ? parms : [parms];
    for (const [i, f] of filters.entries()) {
      if (!isName(f)) continue;
      if (f.v !== "FlateDecode") throw new Error(`filtre PDF non géré : ${f.v}`);
      data = await this.inflateStream(data);
      const p = await this.resolve(parmList[i] ?? null);
      if (isDict(p)) {
        const predictor = (p.v.get("Predictor") as number | undefined) ?? 1;
        if (predictor >= 10) data = unpredict(data, (p.v.get("Columns") as number | undefined) ?? 1, (p.v.get("Colors") as number | undefined) ?? 1);
      }
    }
    return data;
  }
}

export function serializePdf(v: PdfValue): string {
  if (v === null) return "null";
  if (v === true) return "true";
  if (v === false) return "false";
  if (typeof v === "number") return Number.isInteger(v) ? String(v) : String(Math.round(v * 10000) / 10000);
  if (Array.isArray(v)) return `[${v.map(serializePdf).join(" ")}]`;
  if (v.t === "name") {
    let out = "/";
    for (const byte of new TextEncoder().encode(v.v)) {
      out += byte < 33 || byte > 126 || DELIM.has(byte) || byte === 0x23 ? `#${byte.toString(16).padStart(2, "0")}` : String.fromCharCode(byte);
    }
    return out;
  }
  if (v.t === "str") return `<${[...v.v].map((b) => b.toString(16).padStart(2, "0")).join("")}>`;
  if (v.t === "ref") return `${v.n} ${v.g} R`;
  return `<<${[...v.v].map(([k, x]) => `${serializePdf(name(k))} ${serializePdf(x)}`).join(" ")}>>`;
}
