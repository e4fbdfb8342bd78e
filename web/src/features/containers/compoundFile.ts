// Compound files (the container of Outlook .msg files): sectors, the allocation tables, the
// directory tree and the streams, mini stream included.
import { u16le, u32le } from "./bytes";

export interface CfbEntry {
  id: number;
  name: string;
  type: number;
  left: number;
  right: number;
  child: number;
  start: number;
  size: number;
  kids: CfbEntry[];
}

export interface CompoundFile {
  root: CfbEntry;
  read(entry: CfbEntry): Uint8Array;
}

const SIGNATURE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];
const END = 0xfffffffe;
const FREE = 0xffffffff;
const CORRUPT_CHAIN = "fichier OLE corrompu (chaîne de secteurs invalide)";

export function openCompoundFile(bytes: Uint8Array): CompoundFile {
  if (bytes.length < 512 || SIGNATURE.some((b, i) => bytes[i] !== b)) throw new Error("fichier OLE illisible : signature absente");
  const sectorSize = 2 ** u16le(bytes, 30);
  const miniSize = 2 ** u16le(bytes, 32);
  const cutoff = u32le(bytes, 56);
  const usable = Math.floor((bytes.length - sectorSize) / sectorSize);

  const sector = (n: number): Uint8Array => {
    if (n >= usable) throw new Error(`fichier OLE tronqué (secteur ${n} hors fichier)`);
    const at = (n + 1) * sectorSize;
    return bytes.subarray(at, at + sectorSize);
  };

  // The allocation table's own sectors: 109 in the header, the rest in extension sectors.
  const tableSectors: number[] = [];
  for (let i = 0; i < 109; i++) tableSectors.push(u32le(bytes, 76 + 4 * i));
  const perExt = sectorSize / 4 - 1;
  let ext = u32le(bytes, 68);
  const seenExt = new Set<number>();
  while (ext !== END && ext !== FREE && seenExt.size < usable) {
    if (seenExt.has(ext)) throw new Error(CORRUPT_CHAIN);
    seenExt.add(ext);
    const s = sector(ext);
    for (let i = 0; i < perExt; i++) tableSectors.push(u32le(s, 4 * i));
    ext = u32le(s, 4 * perExt);
  }
  const fatCount = u32le(bytes, 44);
  const fat: number[] = [];
  for (const n of tableSectors.slice(0, fatCount)) {
    const s = sector(n);
    for (let i = 0; i < sectorSize / 4; i++) fat.push(u32le(s, 4 * i));
  }

  // A sector met twice is a loop: the chain is refused rather than followed forever.
  const chain = (first: number, table: readonly number[]): number[] => {
    const out: number[] = [];
    const seen = new Set<number>();
    for (let n = first; n !== END && n !== FREE; n = table[n]!) {
      if (n >= table.length || seen.has(n) || out.length >= table.length) throw new Error(CORRUPT_CHAIN);
      seen.add(n);
      out.push(n);
    }
    return out;
  };

  const streamOf = (first: number, size: number): Uint8Array => {
    const sectors = chain(first, fat);
    const out = new Uint8Array(sectors.length * sectorSize);
    sectors.forEach((n, i) => out.set(sector(n), i * sectorSize));
    return out.subarray(0, Math.min(size, out.length));
  };

  const dirBytes = streamOf(u32le(bytes, 48), Number.MAX_SAFE_INTEGER);
  const entries: CfbEntry[] = [];
  for (let at = 0; at + 128 <= dirBytes.length; at += 128) {
    const nameLen = Math.min(64, u16le(dirBytes, at + 64));
    let name = "";
    for (let i = 0; i + 1 < nameLen - 1; i += 2) name += String.fromCharCode(u16le(dirBytes, at + i));
    entries.push({
      id: entries.length,
      name,
      type: dirBytes[at + 66]!,
      left: u32le(dirBytes, at + 68),
      right: u32le(dirBytes, at + 72),
      child: u32le(dirBytes, at + 76),
      start: u32le(dirBytes, at + 116),
      size: u32le(dirBytes, at + 120),
      kids: [],
    });
  }
  const root = entries[0];
  if (!root || root.type !== 5) throw new Error("fichier OLE corrompu : racine absente");

  const visited = new Set<number>([0]);
  const expand = (storage: CfbEntry) => {
    const walk = (id: number) => {
      if (id === FREE || id >= entries.length || visited.has(id)) return;
      visited.add(id);
      const e = entries[id]!;
      walk(e.left);
      storage.kids.push(e);
      walk(e.right);
    };
    walk(storage.child);
    for (const kid of storage.kids) if (kid.type === 1) expand(kid);
  };
  expand(root);

  let mini: { stream: Uint8Array; table: number[] } | null = null;
  const miniParts = () => {
    if (mini) return mini;
    const table: number[] = [];
    const first = u32le(bytes, 60);
    if (first !== END) {
      const s = streamOf(first, Number.MAX_SAFE_INTEGER);
      for (let i = 0; i + 4 <= s.length; i += 4) table.push(u32le(s, i));
    }
    mini = { stream: streamOf(root.start, root.size), table };
    return mini;
  };

  return {
    root,
    read(entry) {
      if (entry.type !== 2) throw new Error(`« ${entry.name} » n'est pas un flux`);
      if (entry.size === 0) return new Uint8Array(0);
      if (entry.size >= cutoff) return streamOf(entry.start, entry.size);
      const { stream, table } = miniParts();
      const sectors = chain(entry.start, table);
      const out = new Uint8Array(sectors.length * miniSize);
      sectors.forEach((n, i) => {
        const at = n * miniSize;
        if (at + miniSize > stream.length) throw new Error("fichier OLE tronqué (mini-flux)");
        out.set(stream.subarray(at, at + miniSize), i * miniSize);
      });
      return out.subarray(0, entry.size);
    },
  };
}
