// Compressed fixtures for the inflation bounds, made by the tests themselves: ZIP archives whose
// entries declare whatever size a test wants, over whatever compressed data it hands in.
import { concatBytes, utf8Bytes } from "../bytes";
import { crc32 } from "../zip";

export async function compress(data: Uint8Array, format: "deflate-raw" | "deflate" = "deflate-raw"): Promise<Uint8Array> {
  const stream = new Blob([data as BlobPart]).stream().pipeThrough(new CompressionStream(format));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export interface BombEntry {
  name: string;
  /** Raw-deflated data (method 8), or stored bytes with `stored`. */
  data: Uint8Array;
  declared: number;
  stored?: boolean;
}

export function zipOf(entries: readonly BombEntry[]): Uint8Array {
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  const le = (v: number, n: number) => Uint8Array.from({ length: n }, (_, i) => (v >>> (8 * i)) & 0xff);
  for (const e of entries) {
    const name = utf8Bytes(e.name);
    const method = e.stored ? 0 : 8;
    const crc = e.stored ? crc32(e.data) : 0;
    const local = concatBytes([le(0x04034b50, 4), le(20, 2), le(0, 2), le(method, 2), le(0, 4), le(crc, 4), le(e.data.length, 4), le(e.declared, 4), le(name.length, 2), le(0, 2), name]);
    central.push(
      concatBytes([le(0x02014b50, 4), le(20, 2), le(20, 2), le(0, 2), le(method, 2), le(0, 4), le(crc, 4), le(e.data.length, 4), le(e.declared, 4), le(name.length, 2), le(0, 6), le(0, 2), le(0, 4), le(offset, 4), name]),
    );
    parts.push(local, e.data);
    offset += local.length + e.data.length;
  }
  const dir = concatBytes(central);
  const end = concatBytes([le(0x06054b50, 4), le(0, 4), le(entries.length, 2), le(entries.length, 2), le(dir.length, 4), le(offset, 4), le(0, 2)]);
  return concatBytes([...parts, dir, end]);
}

/** A ZIP of one raw-deflated run of `size` zero bytes, declaring `declared` (default: the truth). */
export async function zerosZip(name: string, size: number, declared = size): Promise<Uint8Array> {
  return zipOf([{ name, data: await compress(new Uint8Array(size)), declared }]);
}
