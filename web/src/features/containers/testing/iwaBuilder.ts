// Builds synthetic .iwa streams for tests: protobuf messages, archive infos and Snappy chunks.

type Field = number | string | Uint8Array | Field[];

function varint(n: number): number[] {
  const out: number[] = [];
  do {
    let b = n % 128;
    n = Math.floor(n / 128);
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}

/** A message from field number → value (a list repeats the field; strings are UTF-8). */
export function msg(fields: Record<number, Field>): Uint8Array {
  const out: number[] = [];
  const put = (num: number, v: Field) => {
    if (Array.isArray(v)) return v.forEach((x) => put(num, x));
    if (typeof v === "number") out.push(...varint(num * 8), ...varint(v));
    else {
      const b = typeof v === "string" ? new TextEncoder().encode(v) : v;
      out.push(...varint(num * 8 + 2), ...varint(b.length), ...b);
    }
  };
  for (const [k, v] of Object.entries(fields)) put(Number(k), v);
  return new Uint8Array(out);
}

export const ref = (id: number): Uint8Array => msg({ 1: id });

function snappyLiterals(data: Uint8Array): Uint8Array {
  const out = [...varint(data.length)];
  for (let at = 0; at < data.length; at += 60) {
    const piece = data.subarray(at, at + 60);
    out.push((piece.length - 1) << 2, ...piece);
  }
  return new Uint8Array(out);
}

export interface IwaObject {
  id: number;
  payloads: Array<{ type: number; body: Uint8Array }>;
}

export function iwaStream(objects: IwaObject[]): Uint8Array {
  const raw: number[] = [];
  for (const o of objects) {
    const info = msg({ 1: o.id, 2: o.payloads.map((p) => msg({ 1: p.type, 3: p.body.length })) });
    raw.push(...varint(info.length), ...info);
    for (const p of o.payloads) raw.push(...p.body);
  }
  const chunk = snappyLiterals(new Uint8Array(raw));
  return new Uint8Array([0, chunk.length & 0xff, (chunk.length >> 8) & 0xff, chunk.length >> 16, ...chunk]);
}
