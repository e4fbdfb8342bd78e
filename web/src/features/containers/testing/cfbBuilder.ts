// Builds small compound files for tests: 512-byte sectors, 64-byte mini sectors, cutoff 4096.

export interface CfbNode {
  name: string;
  /** A stream's bytes; a node without data is a storage. */
  data?: Uint8Array;
  kids?: CfbNode[];
}

const END = 0xfffffffe;
const FREE = 0xffffffff;
const FATSECT = 0xfffffffd;

export function buildCfb(rootKids: CfbNode[], opts: { cutoff?: number } = {}): Uint8Array {
  const cutoff = opts.cutoff ?? 4096;
  interface Flat { node: CfbNode; type: number; left: number; right: number; child: number; start: number; size: number }
  const flat: Flat[] = [{ node: { name: "Root Entry", kids: rootKids }, type: 5, left: FREE, right: FREE, child: FREE, start: END, size: 0 }];
  const place = (parent: Flat, kids: CfbNode[]) => {
    let prev: Flat | null = null;
    for (const kid of kids) {
      const f: Flat = { node: kid, type: kid.data ? 2 : 1, left: FREE, right: FREE, child: FREE, start: END, size: kid.data?.length ?? 0 };
      const id = flat.push(f) - 1;
      if (prev) prev.right = id;
      else parent.child = id;
      prev = f;
      if (!kid.data) place(f, kid.kids ?? []);
    }
  };
  place(flat[0]!, rootKids);

  const sectors: Uint8Array[] = [];
  const fat: number[] = [];
  const allocate = (data: Uint8Array): number => {
    const count = Math.max(1, Math.ceil(data.length / 512));
    const first = sectors.length;
    for (let i = 0; i < count; i++) {
      const s = new Uint8Array(512);
      s.set(data.subarray(i * 512, (i + 1) * 512));
      sectors.push(s);
      fat.push(i === count - 1 ? END : first + i + 1);
    }
    return first;
  };

  const mini: number[] = [];
  const miniChunks: Uint8Array[] = [];
  for (const f of flat) {
    if (f.type !== 2 || !f.node.data || f.size === 0) continue;
    if (f.size >= cutoff) f.start = allocate(f.node.data);
    else {
      const count = Math.ceil(f.size / 64);
      const first = mini.length;
      for (let i = 0; i < count; i++) {
        const c = new Uint8Array(64);
        c.set(f.node.data.subarray(i * 64, (i + 1) * 64));
        miniChunks.push(c);
        mini.push(i === count - 1 ? END : first + i + 1);
      }
      f.start = first;
    }
  }
  let miniFatStart = END;
  if (mini.length) {
    const stream = new Uint8Array(miniChunks.length * 64);
    miniChunks.forEach((c, i) => stream.set(c, i * 64));
    flat[0]!.start = allocate(stream);
    flat[0]!.size = stream.length;
    const table = new Uint8Array(Math.ceil((mini.length * 4) / 512) * 512).fill(0xff);
    const dv = new DataView(table.buffer);
    mini.forEach((v, i) => dv.setUint32(i * 4, v, true));
    miniFatStart = allocate(table);
  }

  const dir = new Uint8Array(Math.ceil(flat.length / 4) * 512);
  const dv = new DataView(dir.buffer);
  flat.forEach((f, i) => {
    const at = i * 128;
    const name = f.node.name;
    for (let k = 0; k < name.length; k++) dv.setUint16(at + 2 * k, name.charCodeAt(k), true);
    dv.setUint16(at + 64, (name.length + 1) * 2, true);
    dir[at + 66] = f.type;
    dv.setUint32(at + 68, f.left, true);
    dv.setUint32(at + 72, f.right, true);
    dv.setUint32(at + 76, f.child, true);
    dv.setUint32(at + 116, f.start, true);
    dv.setUint32(at + 120, f.size, true);
  });
  for (let i = flat.length; i < dir.length / 128; i++) {
    dv.setUint32(i * 128 + 68, FREE, true);
    dv.setUint32(i * 128 + 72, FREE, true);
    dv.setUint32(i * 128 + 76, FREE, true);
  }
  const dirStart = allocate(dir);

  let fatSectors = 1;
  while ((sectors.length + fatSectors) * 4 > fatSectors * 512) fatSectors++;
  const fatFirst = sectors.length;
  for (let i = 0; i < fatSectors; i++) {
    sectors.push(new Uint8Array(512));
    fat.push(FATSECT);
  }
  const fatAll = new Uint8Array(fatSectors * 512).fill(0xff);
  const fdv = new DataView(fatAll.buffer);
  fat.forEach((v, i) => fdv.setUint32(i * 4, v, true));
  for (let i = 0; i < fatSectors; i++) sectors[fatFirst + i]!.set(fatAll.subarray(i * 512, (i + 1) * 512));

  const header = new Uint8Array(512);
  const h = new DataView(header.buffer);
  header.set([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
  h.setUint16(24, 0x3e, true);
  h.setUint16(26, 3, true);
  h.setUint16(28, 0xfffe, true);
  h.setUint16(30, 9, true);
  h.setUint16(32, 6, true);
  h.setUint32(44, fatSectors, true);
  h.setUint32(48, dirStart, true);
  h.setUint32(56, cutoff, true);
  h.setUint32(60, miniFatStart, true);
  h.setUint32(64, mini.length ? Math.ceil((mini.length * 4) / 512) : 0, true);
  h.setUint32(68, END, true);
  for (let i = 0; i < 109; i++) h.setUint32(76 + 4 * i, i < fatSectors ? fatFirst + i : FREE, true);

  const out = new Uint8Array(512 * (1 + sectors.length));
  out.set(header);
  sectors.forEach((s, i) => out.set(s, 512 * (i + 1)));
  return out;
}
