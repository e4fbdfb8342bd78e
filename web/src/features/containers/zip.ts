// ZIP entries read from a whole archive held in memory, and the deterministic ZIP writer.
import { concatBytes, u16le, u32le, utf8, utf8Bytes } from "./bytes";
import { deflateRaw, inflate, inflateBudgetOf, InflateLimitError, shareInflateBudget } from "./deflate";
import { MEDIA_ENTRY_INFLATE_LIMIT, XML_ENTRY_INFLATE_LIMIT } from "./limits";

export interface ZipEntry {
  name: string;
  method: number;
  offset: number;
  compSize: number;
  /** Declared uncompressed size: inflation never produces more. */
  size: number;
  /** The kind of file the archive is read as ("DOCX", "archive ZIP"), for its messages. */
  archive?: string;
  /** Bit 0 of the general-purpose flags: the member is encrypted. */
  encrypted?: boolean;
  /** Bit 6: the member uses the strong (certificate) encryption. */
  strongEncryption?: boolean;
  /** Key size of a WinZip AES member (method 99), 0 when its extra field is missing. */
  aesBits?: number;
}

export interface ZipFile {
  name: string;
  data: Uint8Array;
}

const EOCD = 0x06054b50;
const EOCD64 = 0x06064b50;
const EOCD64_LOCATOR = 0x07064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const ZIP64_EXTRA = 0x0001;
const MAX_COMMENT_SCAN = 65557;
const FIXED_DATE = 23585; // 2026-01-01
const UTF8_NAMES = 0x0800;
// Made by Unix, format 3.0: readers then take the names as UTF-8 and the mode bits below.
const MADE_BY_UNIX = (3 << 8) | 30;
const REGULAR_FILE_RW = (0o100644 << 16) >>> 0;

const METHOD_NAMES: Record<number, string> = {
  1: "shrink", 6: "implode", 9: "deflate64", 12: "bzip2", 14: "lzma", 93: "zstd", 95: "xz", 96: "jpeg", 98: "ppmd", 99: "aes",
};

const MEDIA_ENTRY = /\.(png|jpe?g|gif|bmp|tiff?|webp|emf|wmf|svg|heic|mp3|mp4|wav|m4a|mov)$/i;

/** The most one entry may inflate to: an image or media part gets less room than an XML part. */
export const entryInflateCap = (name: string): number => (MEDIA_ENTRY.test(name) ? MEDIA_ENTRY_INFLATE_LIMIT : XML_ENTRY_INFLATE_LIMIT);

const DEFAULT_KIND = "archive ZIP";
const tooLarge = (kind = DEFAULT_KIND) => `${kind} illisible : archive trop volumineuse une fois décompressée`;
const invalid = (kind = DEFAULT_KIND) => `${kind} illisible : archive zip invalide`;
const AES_METHOD = 99;
const AES_EXTRA = 0x9901;

const u64le = (b: Uint8Array, at: number): number => u32le(b, at) + u32le(b, at + 4) * 2 ** 32;

interface Directory {
  count: number;
  start: number;
}

/**
 * The central directory's place, from the ZIP64 end record when the classic one defers to it.
 * Bytes before the archive (a self-extracting program) shift every recorded offset: as unzip
 * does, the directory is taken to end where the end record starts, and the shift is what the
 * recorded start lacks.
 */
function directoryOf(bytes: Uint8Array, end: number): Directory & { shift: number } {
  let count = u16le(bytes, end + 10);
  let size = u32le(bytes, end + 12);
  let start = u32le(bytes, end + 16);
  let close = end;
  const locator = end - 20;
  if (locator >= 0 && u32le(bytes, locator) === EOCD64_LOCATOR) {
    const recorded = u64le(bytes, locator + 8);
    const at = recorded + 56 <= bytes.length && u32le(bytes, recorded) === EOCD64 ? recorded : locator - 56;
    if (at >= 0 && u32le(bytes, at) === EOCD64) {
      count = Math.min(u64le(bytes, at + 32), bytes.length);
      size = u64le(bytes, at + 40);
      start = u64le(bytes, at + 48);
      close = at;
    }
  }
  const moved = close - size - start;
  const shifted = !(start + 4 <= bytes.length && u32le(bytes, start) === CENTRAL) && moved > 0 && u32le(bytes, start + moved) === CENTRAL;
  const shift = shifted ? moved : 0;
  return { count, start: start + shift, shift };
}

const SPLIT_MARK = 0x08074b50;

/** One volume of an archive split in several files (`zip -s`), said as such. */
function splitPart(bytes: Uint8Array, end: number, kind = DEFAULT_KIND): string | null {
  if (end < 0) return bytes.length >= 4 && u32le(bytes, 0) === SPLIT_MARK ? `${kind} illisible : première partie d'une archive en plusieurs fichiers ; réunir les parties d'abord (zip -s 0 archive.zip --out entiere.zip)` : null;
  const disk = u16le(bytes, end + 4);
  const directoryDisk = u16le(bytes, end + 6);
  if (disk === 0 && directoryDisk === 0) return null;
  return `${kind} illisible : dernière partie (${disk + 1} sur ${disk + 1}) d'une archive en plusieurs fichiers ; ses membres sont dans les autres parties : réunir les parties d'abord (zip -s 0 archive.zip --out entiere.zip)`;
}

/** Sizes and offset that the central record left at 0xFFFFFFFF are in its ZIP64 extra field, in this order. */
function applyZip64Extra(bytes: Uint8Array, from: number, to: number, entry: ZipEntry, kind?: string): void {
  for (let at = from; at + 4 <= to; ) {
    const id = u16le(bytes, at);
    const len = u16le(bytes, at + 2);
    if (id === ZIP64_EXTRA) {
      let p = at + 4;
      const stop = Math.min(to, p + len);
      for (const key of ["size", "compSize", "offset"] as const) {
        if (entry[key] !== 0xffffffff) continue;
        if (p + 8 > stop) throw new Error(invalid(kind));
        entry[key] = u64le(bytes, p);
        p += 8;
      }
      return;
    }
    at += 4 + len;
  }
}

export function listZipEntries(bytes: Uint8Array, archive?: string): ZipEntry[] {
  const low = Math.max(0, bytes.length - MAX_COMMENT_SCAN);
  let end = -1;
  for (let i = bytes.length - 22; i >= low; i--) {
    if (u32le(bytes, i) === EOCD) {
      end = i;
      break;
    }
  }
  const split = splitPart(bytes, end, archive);
  if (split) throw new Error(split);
  if (end < 0) throw new Error(invalid(archive));
  const { count, start, shift } = directoryOf(bytes, end);
  let at = start;
  const entries: ZipEntry[] = [];
  while (entries.length < count && at + 46 <= bytes.length && u32le(bytes, at) === CENTRAL) {
    const nameLen = u16le(bytes, at + 28);
    const extraLen = u16le(bytes, at + 30);
    const flags = u16le(bytes, at + 8);
    const entry: ZipEntry = {
      method: u16le(bytes, at + 10),
      compSize: u32le(bytes, at + 20),
      size: u32le(bytes, at + 24),
      offset: u32le(bytes, at + 42),
      name: utf8(bytes.subarray(at + 46, at + 46 + nameLen)),
    };
    if (archive) entry.archive = archive;
    if (flags & 0x0001) entry.encrypted = true;
    if (flags & 0x0040) entry.strongEncryption = true;
    applyZip64Extra(bytes, at + 46 + nameLen, at + 46 + nameLen + extraLen, entry, archive);
    entry.offset += shift;
    if (entry.method === AES_METHOD) entry.aesBits = aesStrength(bytes, at + 46 + nameLen, at + 46 + nameLen + extraLen);
    entries.push(entry);
    at += 46 + nameLen + extraLen + u16le(bytes, at + 32);
  }
  return entries;
}

/** The key size of a WinZip AES member, from its 0x9901 extra field (strength 1, 2, 3). */
function aesStrength(bytes: Uint8Array, from: number, to: number): number {
  for (let at = from; at + 4 <= to; at += 4 + u16le(bytes, at + 2)) {
    if (u16le(bytes, at) === AES_EXTRA && at + 11 <= to) return [0, 128, 192, 256][bytes[at + 8]!] ?? 0;
  }
  return 0;
}

/** The encryption a member uses, as a reader would name it; null for a plain member. */
export function zipEncryptionOf(entry: ZipEntry): string | null {
  if (entry.method === AES_METHOD) return entry.aesBits ? `AES-${entry.aesBits}` : "AES";
  if (entry.strongEncryption) return "chiffrement fort PKWARE";
  if (entry.encrypted) return "ZipCrypto (chiffrement traditionnel)";
  return null;
}

function encryptedMember(entry: ZipEntry, encryption: string): Error {
  return new Error(
    `${entry.archive ?? DEFAULT_KIND} illisible : entrée « ${entry.name} » chiffrée (${encryption}) ; lecture sans mot de passe impossible, demande une copie non chiffrée`,
  );
}

function unsupportedMethod(entry: ZipEntry): Error {
  const name = METHOD_NAMES[entry.method];
  const method = name ? `${name} (méthode ${entry.method})` : `${entry.method}`;
  return new Error(`${entry.archive ?? DEFAULT_KIND} illisible : compression ${method} non prise en charge (entrée « ${entry.name} »)`);
}

export async function readZipEntry(bytes: Uint8Array, entry: ZipEntry): Promise<Uint8Array> {
  const encryption = zipEncryptionOf(entry);
  if (encryption) throw encryptedMember(entry, encryption);
  if (entry.offset + 30 > bytes.length || u32le(bytes, entry.offset) !== LOCAL) throw new Error(invalid(entry.archive));
  const start = entry.offset + 30 + u16le(bytes, entry.offset + 26) + u16le(bytes, entry.offset + 28);
  const data = bytes.subarray(start, start + entry.compSize);
  if (entry.method === 0) {
    shareInflateBudget(data, bytes);
    return data;
  }
  if (entry.method !== 8) throw unsupportedMethod(entry);
  const budget = inflateBudgetOf(bytes);
  // The declared size is checked first, so an honest bomb costs nothing; inflation then never
  // goes more than one byte past it, so a lying one costs no more than it declared.
  if (entry.size > entryInflateCap(entry.name) || entry.size > budget.left) throw new Error(tooLarge(entry.archive));
  let out: Uint8Array;
  try {
    out = await inflate(data, "deflate-raw", { limit: entry.size + 1, budget });
  } catch (err) {
    if (err instanceof InflateLimitError) throw new Error(tooLarge(entry.archive));
    throw err;
  }
  if (out.length > entry.size) throw new Error(`${entry.archive ?? DEFAULT_KIND} illisible : entrée « ${entry.name} » : taille déclarée dépassée`);
  shareInflateBudget(out, bytes);
  return out;
}

/**
 * The first bytes of an entry that may inflate past what one entry or the document may take:
 * at most `limit`, and never past the document's budget. `whole` says whether that was all of it.
 */
export async function readZipEntryHead(bytes: Uint8Array, entry: ZipEntry, limit: number): Promise<{ data: Uint8Array; whole: boolean }> {
  const budget = inflateBudgetOf(bytes);
  const room = Math.min(limit, entryInflateCap(entry.name), budget.left);
  if (entry.method !== 8 || entry.size <= room) return { data: await readZipEntry(bytes, entry), whole: true };
  const encryption = zipEncryptionOf(entry);
  if (encryption) throw encryptedMember(entry, encryption);
  if (entry.offset + 30 > bytes.length || u32le(bytes, entry.offset) !== LOCAL) throw new Error(invalid(entry.archive));
  const start = entry.offset + 30 + u16le(bytes, entry.offset + 26) + u16le(bytes, entry.offset + 28);
  if (room <= 0) throw new Error(tooLarge(entry.archive));
  const data = await inflate(bytes.subarray(start, start + entry.compSize), "deflate-raw", { limit: room, budget });
  shareInflateBudget(data, bytes);
  return { data, whole: data.length < room };
}

export async function readZipText(bytes: Uint8Array, entry: ZipEntry): Promise<string> {
  return utf8(await readZipEntry(bytes, entry));
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(data: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < data.length; i++) c = (CRC_TABLE[(c ^ data[i]!) & 0xff]! ^ (c >>> 8)) >>> 0;
  return (c ^ 0xffffffff) >>> 0;
}

class Writer {
  parts: Uint8Array[] = [];
  size = 0;
  private push(b: Uint8Array) {
    this.parts.push(b);
    this.size += b.length;
  }
  u16(v: number) {
    this.push(new Uint8Array([v & 0xff, (v >>> 8) & 0xff]));
  }
  u32(v: number) {
    this.push(new Uint8Array([v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff]));
  }
  bytes(b: Uint8Array) {
    this.push(b);
  }
}

export async function writeZip(files: readonly ZipFile[]): Promise<Uint8Array> {
  const w = new Writer();
  const records: Array<{ name: Uint8Array; crc: number; comp: number; size: number; offset: number }> = [];
  for (const file of files) {
    const name = utf8Bytes(file.name);
    const comp = await deflateRaw(file.data);
    const crc = crc32(file.data);
    const offset = w.size;
    w.u32(LOCAL);
    w.u16(20);
    w.u16(UTF8_NAMES);
    w.u16(8);
    w.u16(0);
    w.u16(FIXED_DATE);
    w.u32(crc);
    w.u32(comp.length);
    w.u32(file.data.length);
    w.u16(name.length);
    w.u16(0);
    w.bytes(name);
    w.bytes(comp);
    records.push({ name, crc, comp: comp.length, size: file.data.length, offset });
  }
  const dirStart = w.size;
  for (const r of records) {
    w.u32(CENTRAL);
    w.u16(MADE_BY_UNIX);
    w.u16(20);
    w.u16(UTF8_NAMES);
    w.u16(8);
    w.u16(0);
    w.u16(FIXED_DATE);
    w.u32(r.crc);
    w.u32(r.comp);
    w.u32(r.size);
    w.u16(r.name.length);
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u32(REGULAR_FILE_RW);
    w.u32(r.offset);
    w.bytes(r.name);
  }
  const dirSize = w.size - dirStart;
  w.u32(EOCD);
  w.u16(0);
  w.u16(0);
  w.u16(records.length);
  w.u16(records.length);
  w.u32(dirSize);
  w.u32(dirStart);
  w.u16(0);
  return concatBytes(w.parts);
}
