// What an opaque S/MIME body holds: a signed message carries its text inside the signature
// (CMS SignedData, RFC 5652), readable without any key; an encrypted one does not.
import { concatBytes } from "$features/containers";

const SIGNED_DATA = [0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02];
const ENVELOPED_DATA = [0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x03];
const AUTH_ENVELOPED_DATA = [0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x10, 0x01, 0x17];
const MAX_DEPTH = 32;

interface Tlv {
  tag: number;
  /** The content's bounds; `next` is where the following element starts. */
  start: number;
  end: number;
  next: number;
}

/** One BER element at `at`, definite or indefinite length; null when it does not read whole. */
function tlv(b: Uint8Array, at: number, limit: number, depth = 0): Tlv | null {
  if (depth > MAX_DEPTH || at + 2 > limit || (b[at]! & 0x1f) === 0x1f) return null;
  const tag = b[at]!;
  const first = b[at + 1]!;
  if (first === 0x80) {
    if (!(tag & 0x20)) return null;
    let p = at + 2;
    while (p + 2 <= limit && !(b[p] === 0 && b[p + 1] === 0)) {
      const child = tlv(b, p, limit, depth + 1);
      if (!child) return null;
      p = child.next;
    }
    return p + 2 <= limit ? { tag, start: at + 2, end: p, next: p + 2 } : null;
  }
  let len = first;
  let start = at + 2;
  if (first & 0x80) {
    const n = first & 0x7f;
    if (n > 4 || at + 2 + n > limit) return null;
    len = 0;
    for (let i = 0; i < n; i++) len = len * 256 + b[at + 2 + i]!;
    start = at + 2 + n;
  }
  return start + len <= limit ? { tag, start, end: start + len, next: start + len } : null;
}

function children(b: Uint8Array, el: Tlv, depth: number): Tlv[] {
  const out: Tlv[] = [];
  for (let p = el.start; p < el.end; ) {
    const c = tlv(b, p, el.end, depth);
    if (!c) break;
    out.push(c);
    p = c.next;
  }
  return out;
}

const isOid = (b: Uint8Array, el: Tlv | undefined, oid: readonly number[]) =>
  el !== undefined && el.tag === 0x06 && el.end - el.start === oid.length && oid.every((v, i) => b[el.start + i] === v);

/** An OCTET STRING's bytes, its chunks joined when it is written in parts. */
function octets(b: Uint8Array, el: Tlv, depth: number): Uint8Array | null {
  if (el.tag === 0x04) return b.subarray(el.start, el.end);
  if (el.tag !== 0x24 || depth > MAX_DEPTH) return null;
  const parts: Uint8Array[] = [];
  for (const c of children(b, el, depth + 1)) {
    const part = octets(b, c, depth + 1);
    if (!part) return null;
    parts.push(part);
  }
  return concatBytes(parts);
}

export type SmimeContent = { kind: "signed"; content: Uint8Array } | { kind: "encrypted" } | { kind: "unreadable" };

/** The message an opaque S/MIME body carries: the signed content, or that it is encrypted. */
export function smimeContent(der: Uint8Array): SmimeContent {
  const info = tlv(der, 0, der.length);
  if (!info || info.tag !== 0x30) return { kind: "unreadable" };
  const [type, explicit] = children(der, info, 1);
  if (isOid(der, type, ENVELOPED_DATA) || isOid(der, type, AUTH_ENVELOPED_DATA)) return { kind: "encrypted" };
  if (!isOid(der, type, SIGNED_DATA) || explicit?.tag !== 0xa0) return { kind: "unreadable" };
  const signed = children(der, explicit, 2)[0];
  if (!signed || signed.tag !== 0x30) return { kind: "unreadable" };
  // version, digestAlgorithms, then encapContentInfo { eContentType, [0] eContent }.
  const encap = children(der, signed, 3)[2];
  if (!encap || encap.tag !== 0x30) return { kind: "unreadable" };
  const wrapped = children(der, encap, 4)[1];
  if (!wrapped || wrapped.tag !== 0xa0) return { kind: "unreadable" };
  const inner = children(der, wrapped, 5)[0];
  const content = inner ? octets(der, inner, 5) : null;
  return content ? { kind: "signed", content } : { kind: "unreadable" };
}
