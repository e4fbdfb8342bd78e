// The history delta: the server keeps the last request of each conversation and the page sends
// only what follows it, proving with prefix fingerprints that the stored history still matches.
import { isPerfOn, chatClock } from "./env";

export function cyrb53(str: string, seed = 0): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < str.length; i++) {
    const ch = str.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

export const fingerprint = (text: string): string =>
  `${text.length}:${cyrb53(text, 1).toString(36)}:${cyrb53(text, 2).toString(36)}`;

export interface HistoryPrint {
  head: string;
  msgs: string[];
  /** JSON length of each message, for the divergence diagnostics. */
  lens: number[];
  headLen: number;
  chars: number;
}

export interface HistoryBase {
  id: string;
  count: number;
  print: HistoryPrint;
}

export interface HistoryDiag {
  mode: "off" | "full" | "delta" | "miss";
  base_count: number;
  full_bytes: number;
  sent_json_bytes: number;
  prep_ms: number;
  diverged_at?: number;
  diverged_role?: string;
  diverged_chars?: string;
  resent_bytes?: number;
}

export interface PreparedHistoryBody {
  request: Record<string, any>;
  body: string;
  diag: HistoryDiag;
}

type Req = Record<string, any>;

const historyBases = new Map<string, HistoryBase>();
const pendingBases = new WeakMap<object, HistoryBase>();
const eligible = new WeakSet<object>();

export const utf8Length = (s: string): number => new TextEncoder().encode(s).length;

export function markHistoryDeltaEligible(request: object): void {
  eligible.add(request);
}

export function historyPrint(request: Req, n: number): HistoryPrint {
  const headText = JSON.stringify([request.system ?? null, request.tools ?? null, request.user_context ?? null]);
  const messages: unknown[] = Array.isArray(request.messages) ? request.messages : [];
  const msgs: string[] = [];
  const lens: number[] = [];
  let chars = headText.length;
  for (let i = 0; i < n && i < messages.length; i++) {
    const t = JSON.stringify(messages[i]);
    msgs.push(fingerprint(t));
    lens.push(t.length);
    chars += t.length + 1;
  }
  return { head: fingerprint(headText), msgs, lens, headLen: headText.length, chars };
}

export function prepareHistoryBody(request: Req): PreparedHistoryBody {
  const t0 = chatClock().now();
  const convId = request.conv_id;
  const diag: HistoryDiag = { mode: "off", base_count: 0, full_bytes: 0, sent_json_bytes: 0, prep_ms: 0 };
  if (isPerfOn("perf_chat_history_delta") && typeof convId === "string" && convId && eligible.has(request)) diag.mode = "full";
  let body: string | null = null;
  let baseChars = 0;
  const base = diag.mode === "full" ? historyBases.get(convId) : undefined;
  if (base) {
    const messages: unknown[] = Array.isArray(request.messages) ? request.messages : [];
    let point: number;
    let print: HistoryPrint | null = null;
    if (base.count > messages.length) point = messages.length;
    else {
      print = historyPrint(request, base.count);
      if (print.head !== base.print.head) point = -1;
      else {
        point = base.count;
        for (let i = 0; i < base.count; i++)
          if (print.msgs[i] !== base.print.msgs[i]) {
            point = i;
            break;
          }
      }
    }
    if (point !== base.count) {
      diag.diverged_at = point;
      if (point === -1) {
        diag.diverged_role = "head";
        diag.diverged_chars = "?";
      } else {
        const msg = messages[point] as { role?: string } | undefined;
        diag.diverged_role = msg?.role ?? "—";
        const stored = base.print.lens[point];
        diag.diverged_chars = `${stored ?? "—"}→${msg === undefined ? "—" : JSON.stringify(msg).length}`;
      }
    } else {
      const delta: Req = {};
      for (const [k, v] of Object.entries(request)) {
        if (k === "system" || k === "tools" || k === "user_context") continue;
        delta[k] = k === "messages" ? messages.slice(base.count) : v;
      }
      delta.history_base = { id: base.id, count: base.count };
      body = JSON.stringify(delta);
      diag.mode = "delta";
      diag.base_count = base.count;
      baseChars = base.print.chars;
    }
  }
  if (body === null) body = JSON.stringify(request);
  diag.sent_json_bytes = utf8Length(body);
  diag.full_bytes = diag.sent_json_bytes + (diag.mode === "delta" ? baseChars : 0);
  diag.prep_ms = Math.round((chatClock().now() - t0) * 10) / 10;
  return { request, body, diag };
}

type FetchFn = (input: string, init: RequestInit) => Promise<Response>;
/** Encodes a JSON body for sending; `gzip` tells whether it was compressed. */
export type BodyEncoder = (json: string) => Promise<{ body: BodyInit; gzip: boolean; bytes: number }>;

export function withHistoryDelta(prepared: PreparedHistoryBody, fetchImpl: FetchFn, encode: BodyEncoder): FetchFn {
  if (prepared.diag.mode === "off") return fetchImpl;
  return async (input, init) => {
    const headers = { ...((init.headers as Record<string, string>) ?? {}), "X-History-Delta": "1" };
    let res = await fetchImpl(input, { ...init, headers });
    const req = prepared.request;
    if (res.status === 409 && prepared.diag.mode === "delta") {
      historyBases.delete(req.conv_id);
      prepared.diag.mode = "miss";
      const full = JSON.stringify(req);
      prepared.diag.sent_json_bytes = utf8Length(full);
      const enc = await encode(full);
      const resendHeaders: Record<string, string> = { ...headers };
      delete resendHeaders["Content-Encoding"];
      if (enc.gzip) resendHeaders["Content-Encoding"] = "gzip";
      prepared.diag.resent_bytes = enc.bytes;
      try {
        await res.body?.cancel();
      } catch {
        /* the 409 body is not needed */
      }
      res = await fetchImpl(input, { ...init, headers: resendHeaders, body: enc.body });
    }
    if (res.ok) {
      const id = res.headers.get("x-history-base");
      const count = Number(res.headers.get("x-history-count"));
      const n = Array.isArray(req.messages) ? req.messages.length : 0;
      if (id && count === n) pendingBases.set(req, { id, count, print: historyPrint(req, n) });
    }
    return res;
  };
}

export function commitHistoryBase(request: Req): void {
  const pending = pendingBases.get(request);
  pendingBases.delete(request);
  if (pending && typeof request.conv_id === "string") historyBases.set(request.conv_id, pending);
}

export function dropPendingHistoryBase(request: Req): void {
  pendingBases.delete(request);
}

export const historyBaseOf = (convId: string): HistoryBase | undefined => historyBases.get(convId);
export function clearHistoryBases(): void {
  historyBases.clear();
}
