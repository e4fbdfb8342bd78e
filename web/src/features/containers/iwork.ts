// Apple iWork archives: Index/*.iwa streams of Snappy chunks carrying archived objects.
import { inflateBudgetOf, type InflateBudget } from "./deflate";
import { XML_ENTRY_INFLATE_LIMIT } from "./limits";
import { ProtoMessage } from "./protobuf";
import { listZipEntries, readZipEntry } from "./zip";

export const SNAPPY_TOO_LARGE = "Snappy : document trop volumineux une fois décompressé";

export interface IworkObject {
  type: number;
  body: ProtoMessage;
}

export type IworkObjects = Map<number, IworkObject>;

const IWA_NAME = /(^|\/)Index\/.*\.iwa$/;

/** `budget`: the declared size is charged to it before anything is allocated. */
export function snappyDecompress(src: Uint8Array, budget?: InflateBudget): Uint8Array {
  let at = 0;
  let size = 0;
  let mul = 1;
  for (;;) {
    if (at >= src.length) throw new Error("Snappy : taille annoncée non atteinte");
    const b = src[at++]!;
    size += (b & 0x7f) * mul;
    mul *= 128;
    if (b < 0x80) break;
  }
  if (budget) {
    if (size > budget.left) throw new Error(SNAPPY_TOO_LARGE);
    budget.left -= size;
  }
  const out = new Uint8Array(size);
  let o = 0;
  const copy = (offset: number, len: number) => {
    if (offset === 0 || offset > o || o + len > size) throw new Error("Snappy : copie hors borne");
    for (let i = 0; i < len; i++, o++) out[o] = out[o - offset]!;
  };
  while (at < src.length) {
    const tag = src[at++]!;
    const kind = tag & 3;
    if (kind === 0) {
      let len = tag >> 2;
      if (len >= 60) {
        const extra = len - 59;
        if (at + extra > src.length) throw new Error("Snappy : littéral hors borne");
        len = 0;
        for (let i = 0; i < extra; i++) len += src[at + i]! * 2 ** (8 * i);
        at += extra;
      }
      len += 1;
      if (at + len > src.length || o + len > size) throw new Error("Snappy : littéral hors borne");
      out.set(src.subarray(at, at + len), o);
      at += len;
      o += len;
    } else if (kind === 1) {
      if (at >= src.length) throw new Error("Snappy : copie hors borne");
      const len = 4 + ((tag >> 2) & 7);
      copy(((tag >> 5) << 8) + src[at++]!, len);
    } else {
      const width = kind === 2 ? 2 : 4;
      if (at + width > src.length) throw new Error("Snappy : copie hors borne");
      let offset = 0;
      for (let i = 0; i < width; i++) offset += src[at + i]! * 2 ** (8 * i);
      at += width;
      copy(offset, (tag >> 2) + 1);
    }
  }
  if (o !== size) throw new Error("Snappy : taille annoncée non atteinte");
  return out;
}

/** The concatenated Snappy chunks of one .iwa stream, within the stream's cap and its document's budget. */
export function iwaPayload(stream: Uint8Array): Uint8Array {
  const documentBudget = inflateBudgetOf(stream);
  const streamBudget = { left: Math.min(XML_ENTRY_INFLATE_LIMIT, documentBudget.left) };
  const pieces: Uint8Array[] = [];
  let at = 0;
  while (at < stream.length) {
    if (stream[at] !== 0) throw new Error("IWA : bloc sans en-tête 0x00");
    const len = (stream[at + 1] ?? 0) | ((stream[at + 2] ?? 0) << 8) | ((stream[at + 3] ?? 0) << 16);
    const chunk = stream.subarray(at + 4, at + 4 + len);
    pieces.push(snappyDecompress(chunk, streamBudget));
    documentBudget.left -= pieces.at(-1)!.length;
    if (documentBudget.left < 0) throw new Error(SNAPPY_TOO_LARGE);
    at += 4 + len;
  }
  let size = 0;
  for (const p of pieces) size += p.length;
  const out = new Uint8Array(size);
  let o = 0;
  for (const p of pieces) {
    out.set(p, o);
    o += p.length;
  }
  return out;
}

function readVarint(b: Uint8Array, at: number): [number, number] {
  let value = 0;
  let mul = 1;
  for (let i = 0; i < 10; i++) {
    if (at >= b.length) throw new Error("protobuf : varint tronqué");
    const byte = b[at++]!;
    value += (byte & 0x7f) * mul;
    mul *= 128;
    if (byte < 0x80) return [value, at];
  }
  throw new Error("protobuf : varint trop long");
}

/** Adds the objects of one decompressed stream; an identifier already known is kept. */
export function collectIworkObjects(data: Uint8Array, into: IworkObjects): void {
  let at = 0;
  while (at < data.length) {
    const [infoLen, next] = readVarint(data, at);
    if (next + infoLen > data.length) throw new Error("protobuf : champ hors borne");
    const info = ProtoMessage.decode(data.subarray(next, next + infoLen));
    at = next + infoLen;
    const id = info.num(1);
    for (const mi of info.subs(2)) {
      const type = mi.num(1) ?? 0;
      const len = mi.num(3) ?? 0;
      if (at + len > data.length) throw new Error("protobuf : champ hors borne");
      const payload = data.subarray(at, at + len);
      at += len;
      if (id !== undefined && type !== 0 && !into.has(id)) into.set(id, { type, body: ProtoMessage.decode(payload) });
    }
  }
}

/** `kind` names the file in the archive's messages ("Numbers", "Pages"). */
export async function readIworkObjects(bytes: Uint8Array, kind = "iWork"): Promise<IworkObjects> {
  const streams = listZipEntries(bytes, kind).filter((e) => IWA_NAME.test(e.name));
  if (!streams.length) throw new Error("iWork illisible : pas d'Index/*.iwa (format antérieur à 2013 ?)");
  const objects: IworkObjects = new Map();
  for (const entry of streams) collectIworkObjects(iwaPayload(await readZipEntry(bytes, entry)), objects);
  return objects;
}
