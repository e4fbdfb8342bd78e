// The standard security handler of PDF, for files that open without a user password (owner
// password only): the file key from the empty password, then RC4 or AES per object.
import { latin1Bytes } from "$features/containers";

const PADDING = Uint8Array.from([
  0x28, 0xbf, 0x4e, 0x5e, 0x4e, 0x75, 0x8a, 0x41, 0x64, 0x00, 0x4e, 0x56, 0xff, 0xfa, 0x01, 0x08, 0x2e, 0x2e, 0x00, 0xb6, 0xd0, 0x68, 0x3e, 0x80, 0x2f, 0x0c,
  0xa9, 0xfe, 0x64, 0x53, 0x69, 0x7a,
]);

export type CipherKind = "rc4" | "aes128" | "aes256" | "none";

/** What the Encrypt dictionary says, already resolved to plain values. */
export interface EncryptParams {
  filter: string;
  v: number;
  r: number;
  length: number;
  o: Uint8Array;
  u: Uint8Array;
  ue?: Uint8Array;
  p: number;
  id0: Uint8Array;
  encryptMetadata: boolean;
  /** The method of the crypt filters named by StmF and StrF (V 4 and 5). */
  stmMethod?: string;
  strMethod?: string;
}

/** Opens strings and streams of one object. */
export interface Decryptor {
  string(n: number, g: number, data: Uint8Array): Promise<Uint8Array>;
  stream(n: number, g: number, data: Uint8Array): Promise<Uint8Array>;
  readonly encryptMetadata: boolean;
}

const concat = (...parts: Uint8Array[]): Uint8Array => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

const le32 = (v: number) => Uint8Array.from([v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff]);

export function rc4(key: Uint8Array, data: Uint8Array): Uint8Array {
  const s = new Uint8Array(256);
  for (let i = 0; i < 256; i++) s[i] = i;
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + s[i]! + key[i % key.length]!) & 0xff;
    [s[i], s[j]] = [s[j]!, s[i]!];
  }
  const out = new Uint8Array(data.length);
  for (let k = 0, i = 0, j = 0; k < data.length; k++) {
    i = (i + 1) & 0xff;
    j = (j + s[i]!) & 0xff;
    [s[i], s[j]] = [s[j]!, s[i]!];
    out[k] = data[k]! ^ s[(s[i]! + s[j]!) & 0xff]!;
  }
  return out;
}

const MD5_S = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
const MD5_K = Array.from({ length: 64 }, (_v, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32) >>> 0);

export function md5(data: Uint8Array): Uint8Array {
  const bitLen = data.length * 8;
  const padded = new Uint8Array(((data.length + 8) >> 6) * 64 + 64);
  padded.set(data);
  padded[data.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, bitLen >>> 0, true);
  view.setUint32(padded.length - 4, Math.floor(bitLen / 2 ** 32), true);
  let a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
  const m = new Uint32Array(16);
  for (let off = 0; off < padded.length; off += 64) {
    for (let i = 0; i < 16; i++) m[i] = view.getUint32(off + 4 * i, true);
    let a = a0, b = b0, c = c0, d = d0;
    for (let i = 0; i < 64; i++) {
      let f: number, g: number;
      if (i < 16) [f, g] = [(b & c) | (~b & d), i];
      else if (i < 32) [f, g] = [(d & b) | (~d & c), (5 * i + 1) % 16];
      else if (i < 48) [f, g] = [b ^ c ^ d, (3 * i + 5) % 16];
      else [f, g] = [c ^ (b | ~d), (7 * i) % 16];
      const s = MD5_S[(i >> 4) * 4 + (i % 4)]!;
      const sum = (a + f + MD5_K[i]! + m[g]!) >>> 0;
      a = d;
      d = c;
      c = b;
      b = (b + ((sum << s) | (sum >>> (32 - s)))) >>> 0;
    }
    a0 = (a0 + a) >>> 0;
    b0 = (b0 + b) >>> 0;
    c0 = (c0 + c) >>> 0;
    d0 = (d0 + d) >>> 0;
  }
  return concat(le32(a0), le32(b0), le32(c0), le32(d0));
}

const subtle = () => globalThis.crypto.subtle;
const aesKey = (raw: Uint8Array, use: KeyUsage) => subtle().importKey("raw", raw as BufferSource, "AES-CBC", false, [use]);

/** AES-CBC without padding: the platform pads, so its last block is cut off. */
async function aesEncryptRaw(key: Uint8Array, iv: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  const out = await subtle().encrypt({ name: "AES-CBC", iv: iv as BufferSource }, await aesKey(key, "encrypt"), data as BufferSource);
  return new Uint8Array(out, 0, data.length);
}

/** AES-CBC of whole blocks without padding: a block that decrypts to full padding is added first. */
async function aesDecryptRaw(key: Uint8Array, iv: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  const last = data.length >= 16 ? data.subarray(data.length - 16) : iv;
  const tail = await aesEncryptRaw(key, last, new Uint8Array(16).fill(16));
  const out = await subtle().decrypt({ name: "AES-CBC", iv: iv as BufferSource }, await aesKey(key, "decrypt"), concat(data, tail) as BufferSource);
  return new Uint8Array(out);
}

/** A string or stream in AES: a 16-byte IV, then CBC with PKCS#5 padding. Damaged data opens as nothing. */
async function aesOpen(key: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  if (data.length < 32 || data.length % 16) return new Uint8Array(0);
  try {
    const out = await subtle().decrypt({ name: "AES-CBC", iv: data.slice(0, 16) as BufferSource }, await aesKey(key, "decrypt"), data.slice(16) as BufferSource);
    return new Uint8Array(out);
  } catch {
    return new Uint8Array(0);
  }
}

const sha = async (algo: "SHA-256" | "SHA-384" | "SHA-512", data: Uint8Array) => new Uint8Array(await subtle().digest(algo, data as BufferSource));

// The hash of revision 6 (SHA-2 rounds driven by AES); revision 5 is one SHA-256.
async function hash2B(password: Uint8Array, salt: Uint8Array, udata: Uint8Array, r: number): Promise<Uint8Array> {
  let k = await sha("SHA-256", concat(password, salt, udata));
  if (r < 6) return k;
  for (let round = 0; ; round++) {
    const one = concat(password, k, udata);
    const k1 = new Uint8Array(one.length * 64);
    for (let i = 0; i < 64; i++) k1.set(one, i * one.length);
    const e = await aesEncryptRaw(k.subarray(0, 16), k.subarray(16, 32), k1);
    let sum = 0;
    for (let i = 0; i < 16; i++) sum += e[i]!;
    k = await sha((["SHA-256", "SHA-384", "SHA-512"] as const)[sum % 3]!, e);
    if (round >= 63 && e[e.length - 1]! <= round - 31) break;
  }
  return k.subarray(0, 32);
}

const equal = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((x, i) => x === b[i]);

function cipherOf(params: EncryptParams, method: string | undefined): CipherKind {
  if (params.v < 4) return "rc4";
  if (method === "AESV2") return "aes128";
  if (method === "AESV3") return "aes256";
  if (method === "V2") return "rc4";
  return "none";
}

/** The file key for the empty user password (revisions 2 to 4), or null when that password is not it. */
function legacyKey(params: EncryptParams): Uint8Array | null {
  const n = params.r === 2 ? 5 : Math.max(5, Math.min(16, Math.floor(params.length / 8)));
  const parts = [PADDING, params.o.subarray(0, 32), le32(params.p), params.id0];
  if (params.r >= 4 && !params.encryptMetadata) parts.push(Uint8Array.from([0xff, 0xff, 0xff, 0xff]));
  let hash = md5(concat(...parts));
  if (params.r >= 3) for (let i = 0; i < 50; i++) hash = md5(hash.subarray(0, n));
  const key = hash.slice(0, n);
  if (params.r === 2) return equal(rc4(key, PADDING), params.u.subarray(0, 32)) ? key : null;
  let check = rc4(key, md5(concat(PADDING, params.id0)));
  for (let i = 1; i <= 19; i++) check = rc4(key.map((b) => b ^ i), check);
  return equal(check, params.u.subarray(0, 16)) ? key : null;
}

async function modernKey(params: EncryptParams): Promise<Uint8Array | null> {
  const u = params.u;
  if (u.length < 48 || !params.ue || params.ue.length < 32) return null;
  const none = new Uint8Array(0);
  if (!equal(await hash2B(none, u.subarray(32, 40), none, params.r), u.subarray(0, 32))) return null;
  const inter = await hash2B(none, u.subarray(40, 48), none, params.r);
  return aesDecryptRaw(inter, new Uint8Array(16), params.ue.subarray(0, 32));
}

function objectKey(fileKey: Uint8Array, n: number, g: number, aes: boolean): Uint8Array {
  const salt = aes ? latin1Bytes("sAlT") : new Uint8Array(0);
  const input = concat(fileKey, Uint8Array.from([n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, g & 0xff, (g >> 8) & 0xff]), salt);
  return md5(input).subarray(0, Math.min(fileKey.length + 5, 16));
}

/**
 * The decryptor of a file that opens with the empty user password; null when the handler is not
 * the standard one, its revision is unknown, or a user password is needed.
 */
export async function openStandardSecurity(params: EncryptParams): Promise<Decryptor | null> {
  if (params.filter !== "Standard") return null;
  let fileKey: Uint8Array | null;
  if (params.r >= 2 && params.r <= 4) fileKey = legacyKey(params);
  else if (params.r === 5 || params.r === 6) fileKey = await modernKey(params);
  else return null;
  if (!fileKey) return null;
  const key = fileKey;
  const run = (kind: CipherKind) => async (n: number, g: number, data: Uint8Array) => {
    if (kind === "none") return data;
    if (kind === "aes256") return aesOpen(key, data);
    const k = objectKey(key, n, g, kind === "aes128");
    return kind === "rc4" ? rc4(k, data) : aesOpen(k, data);
  };
  return {
    string: run(cipherOf(params, params.strMethod)),
    stream: run(cipherOf(params, params.stmMethod)),
    encryptMetadata: params.encryptMetadata,
  };
}
