// A TrueType font read for what a PDF needs (character map, advances, metrics) and cut down to
// the glyphs a document uses, renumbered from 1 in their order of first use.

interface Table {
  off: number;
  len: number;
}

export interface TrueTypeFont {
  unitsPerEm: number;
  ascent: number;
  descent: number;
  capHeight: number;
  bbox: [number, number, number, number];
  /** The glyph of a code point, 0 when the font has none. */
  glyphOf(codePoint: number): number;
  /** Advance of a glyph in thousandths of the font size. */
  advance(gid: number): number;
  /** A font file holding .notdef and the given glyphs (new number i + 1 for gids[i]). */
  subset(gids: readonly number[]): Uint8Array;
}

const KEPT_TABLES = ["cvt ", "fpgm", "prep"];

export function parseTrueType(bytes: Uint8Array): TrueTypeFont {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u16 = (at: number) => view.getUint16(at);
  const i16 = (at: number) => view.getInt16(at);
  const u32 = (at: number) => view.getUint32(at);
  const tables = new Map<string, Table>();
  const count = u16(4);
  for (let i = 0; i < count; i++) {
    const at = 12 + 16 * i;
    const tag = String.fromCharCode(bytes[at]!, bytes[at + 1]!, bytes[at + 2]!, bytes[at + 3]!);
    const t = { off: u32(at + 8), len: u32(at + 12) };
    if (t.off + t.len > bytes.length) throw new Error(`police TrueType tronquée (${tag})`);
    tables.set(tag, t);
  }
  const need = (tag: string): Table => {
    const t = tables.get(tag);
    if (!t) throw new Error(`police TrueType sans table ${tag}`);
    return t;
  };
  const head = need("head");
  const hhea = need("hhea");
  const maxp = need("maxp");
  const hmtx = need("hmtx");
  const loca = need("loca");
  const glyf = need("glyf");
  const unitsPerEm = u16(head.off + 18);
  const longLoca = i16(head.off + 50) === 1;
  const numGlyphs = u16(maxp.off + 4);
  const numHMetrics = u16(hhea.off + 34);
  const scale = (v: number) => Math.round((v * 1000) / unitsPerEm);

  const cmap = new Map<number, number>();
  const c = need("cmap");
  const subtables: Array<{ platform: number; encoding: number; off: number }> = [];
  for (let i = 0; i < u16(c.off + 2); i++) {
    const at = c.off + 4 + 8 * i;
    subtables.push({ platform: u16(at), encoding: u16(at + 2), off: c.off + u32(at + 4) });
  }
  const pick = subtables.find((s) => s.platform === 3 && s.encoding === 10 && u16(s.off) === 12) ?? subtables.find((s) => s.platform === 3 && s.encoding === 1 && u16(s.off) === 4);
  if (!pick) throw new Error("police TrueType sans table de caractères Unicode");
  if (u16(pick.off) === 12) {
    for (let i = 0, n = u32(pick.off + 12); i < n; i++) {
      const at = pick.off + 16 + 12 * i;
      const [start, end, gid] = [u32(at), u32(at + 4), u32(at + 8)];
      for (let cp = start; cp <= end && cp <= 0x10ffff; cp++) cmap.set(cp, gid + cp - start);
    }
  } else {
    const segX2 = u16(pick.off + 6);
    const ends = pick.off + 14;
    const starts = ends + segX2 + 2;
    const deltas = starts + segX2;
    const ranges = deltas + segX2;
    for (let s = 0; s < segX2; s += 2) {
      const [end, start, delta, range] = [u16(ends + s), u16(starts + s), i16(deltas + s), u16(ranges + s)];
      for (let cp = start; cp <= end && cp !== 0xffff; cp++) {
        let gid: number;
        if (range === 0) gid = (cp + delta) & 0xffff;
        else {
          const at = ranges + s + range + 2 * (cp - start);
          gid = at + 2 <= pick.off + u16(pick.off + 2) ? u16(at) : 0;
          if (gid) gid = (gid + delta) & 0xffff;
        }
        if (gid) cmap.set(cp, gid);
      }
    }
  }

  const glyphRange = (gid: number): [number, number] => {
    const a = longLoca ? u32(loca.off + 4 * gid) : 2 * u16(loca.off + 2 * gid);
    const b = longLoca ? u32(loca.off + 4 * gid + 4) : 2 * u16(loca.off + 2 * gid + 2);
    return [glyf.off + a, glyf.off + Math.max(a, b)];
  };
  const rawAdvance = (gid: number) => u16(hmtx.off + 4 * Math.min(gid, numHMetrics - 1));
  const lsb = (gid: number) => (gid < numHMetrics ? i16(hmtx.off + 4 * gid + 2) : i16(hmtx.off + 4 * numHMetrics + 2 * (gid - numHMetrics)));

  // Composite glyphs name their parts by number: the parts join the subset and are renumbered.
  function components(gid: number, visit: (at: number, part: number) => void): void {
    const [start, end] = glyphRange(gid);
    if (end - start < 10 || i16(start) >= 0) return;
    let at = start + 10;
    for (;;) {
      if (at + 4 > end) return;
      const flags = u16(at);
      visit(at + 2, u16(at + 2));
      at += 4 + (flags & 1 ? 4 : 2) + (flags & 8 ? 2 : flags & 0x40 ? 4 : flags & 0x80 ? 8 : 0);
      if (!(flags & 0x20)) return;
    }
  }

  function subset(used: readonly number[]): Uint8Array {
    const order = [0, ...used];
    const newId = new Map(order.map((g, i) => [g, i]));
    for (let i = 0; i < order.length; i++) {
      components(order[i]!, (_at, part) => {
        if (part < numGlyphs && !newId.has(part)) {
          newId.set(part, order.length);
          order.push(part);
        }
      });
    }
    const glyphs = order.map((gid) => {
      const [start, end] = glyphRange(gid);
      const data = bytes.slice(start, end);
      const dv = new DataView(data.buffer);
      components(gid, (at, part) => dv.setUint16(at - start, newId.get(part) ?? 0));
      return data;
    });
    const glyfOut = new Uint8Array(glyphs.reduce((n, g) => n + ((g.length + 3) & ~3), 0));
    const locaOut = new DataView(new ArrayBuffer(4 * (order.length + 1)));
    let at = 0;
    glyphs.forEach((g, i) => {
      locaOut.setUint32(4 * i, at);
      glyfOut.set(g, at);
      at += (g.length + 3) & ~3;
    });
    locaOut.setUint32(4 * order.length, at);
    const hmtxOut = new DataView(new ArrayBuffer(4 * order.length));
    order.forEach((gid, i) => {
      hmtxOut.setUint16(4 * i, rawAdvance(gid));
      hmtxOut.setInt16(4 * i + 2, lsb(gid));
    });
    const headOut = bytes.slice(head.off, head.off + head.len);
    new DataView(headOut.buffer).setUint32(8, 0);
    new DataView(headOut.buffer).setInt16(50, 1);
    const hheaOut = bytes.slice(hhea.off, hhea.off + hhea.len);
    new DataView(hheaOut.buffer).setUint16(34, order.length);
    const maxpOut = bytes.slice(maxp.off, maxp.off + maxp.len);
    new DataView(maxpOut.buffer).setUint16(4, order.length);
    const out: Array<[string, Uint8Array]> = [
      ["glyf", glyfOut],
      ["head", headOut],
      ["hhea", hheaOut],
      ["hmtx", new Uint8Array(hmtxOut.buffer)],
      ["loca", new Uint8Array(locaOut.buffer)],
      ["maxp", maxpOut],
    ];
    for (const tag of KEPT_TABLES) {
      const t = tables.get(tag);
      if (t) out.push([tag, bytes.slice(t.off, t.off + t.len)]);
    }
    out.sort((a, b) => (a[0] < b[0] ? -1 : 1));
    return fontFile(out);
  }

  const os2 = tables.get("OS/2");
  const capHeight = os2 && u16(os2.off) >= 2 && os2.len >= 90 ? i16(os2.off + 88) : i16(hhea.off + 4);
  return {
    unitsPerEm,
    ascent: scale(i16(hhea.off + 4)),
    descent: scale(i16(hhea.off + 6)),
    capHeight: scale(capHeight),
    bbox: [scale(i16(head.off + 36)), scale(i16(head.off + 38)), scale(i16(head.off + 40)), scale(i16(head.off + 42))],
    glyphOf: (cp) => {
      const g = cmap.get(cp) ?? 0;
      return g < numGlyphs ? g : 0;
    },
    advance: (gid) => scale(rawAdvance(gid)),
    subset,
  };
}

function checksum(data: Uint8Array): number {
  let sum = 0;
  for (let i = 0; i < data.length; i += 4) sum = (sum + (((data[i]! << 24) | ((data[i + 1] ?? 0) << 16) | ((data[i + 2] ?? 0) << 8) | (data[i + 3] ?? 0)) >>> 0)) >>> 0;
  return sum;
}

function fontFile(tables: Array<[string, Uint8Array]>): Uint8Array {
  const n = tables.length;
  const log = Math.floor(Math.log2(n));
  const headerLen = 12 + 16 * n;
  const total = tables.reduce((s, [, d]) => s + ((d.length + 3) & ~3), headerLen);
  const out = new Uint8Array(total);
  const dv = new DataView(out.buffer);
  dv.setUint32(0, 0x00010000);
  dv.setUint16(4, n);
  dv.setUint16(6, 16 * 2 ** log);
  dv.setUint16(8, log);
  dv.setUint16(10, 16 * n - 16 * 2 ** log);
  let at = headerLen;
  let headAt = -1;
  tables.forEach(([tag, data], i) => {
    for (let k = 0; k < 4; k++) out[12 + 16 * i + k] = tag.charCodeAt(k);
    dv.setUint32(12 + 16 * i + 4, checksum(data));
    dv.setUint32(12 + 16 * i + 8, at);
    dv.setUint32(12 + 16 * i + 12, data.length);
    if (tag === "head") headAt = at;
    out.set(data, at);
    at += (data.length + 3) & ~3;
  });
  if (headAt >= 0) dv.setUint32(headAt + 8, (0xb1b0afba - checksum(out)) >>> 0);
  return out;
}
