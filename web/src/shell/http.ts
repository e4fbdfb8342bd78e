// The shell's HTTP service as a `fetch`: the back end carries the request (within the HTTP scope
// of the capability table) and the body streams back one chunk per read.
//   plugin:http|fetch             {method, url, headers: [[name, value]…], body: base64 | null} -> rid
//   plugin:http|fetch_send        {rid} -> {status, statusText, url, headers, rid}
//   plugin:http|fetch_read_body   {rid} -> {data: base64, done}
//   plugin:http|fetch_cancel      {rid}  (before the head)
//   plugin:http|fetch_cancel_body {rid}  (after it)
import { invoke } from "./core";

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  rid: number;
}

interface BodyChunk {
  data: string;
  done: boolean;
}

const NULL_BODY_STATUSES = new Set([204, 205, 304]);

function toBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

function fromBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** What the page's fetch rejects with once its signal is aborted. */
function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

const errorText = (err: unknown) => (typeof err === "string" ? err : err instanceof Error ? err.message : String(err));

function quietly(cmd: string, rid: number): void {
  invoke(cmd, { rid }).catch(() => {});
}

/** Settles with `work`, or rejects as soon as `signal` aborts. */
function untilAborted<T>(work: Promise<T>, signal: AbortSignal | null, onAbort: () => void): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const abort = () => {
      onAbort();
      reject(abortError(signal));
    };
    if (signal.aborted) return abort();
    signal.addEventListener("abort", abort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", abort));
  });
}

function bodyStream(rid: number, signal: AbortSignal | null): ReadableStream<Uint8Array> {
  let settled = false;
  const forget = () => {
    if (settled) return;
    settled = true;
    quietly("plugin:http|fetch_cancel_body", rid);
  };
  let abortBody: (() => void) | null = null;
  return new ReadableStream<Uint8Array>(
    {
      start(controller) {
        if (!signal) return;
        abortBody = () => {
          forget();
          try {
            controller.error(abortError(signal));
          } catch {
            /* already closed */
          }
        };
        signal.addEventListener("abort", abortBody, { once: true });
      },
      async pull(controller) {
        let chunk: BodyChunk;
        try {
          chunk = await invoke<BodyChunk>("plugin:http|fetch_read_body", { rid });
        } catch (err) {
          if (signal?.aborted || settled) return;
          settled = true;
          controller.error(new TypeError(errorText(err)));
          return;
        }
        const bytes = fromBase64(chunk.data);
        if (bytes.length > 0) controller.enqueue(bytes);
        if (chunk.done) {
          settled = true;
          if (abortBody) signal?.removeEventListener("abort", abortBody);
          controller.close();
        }
      },
      cancel() {
        forget();
        if (abortBody) signal?.removeEventListener("abort", abortBody);
      },
    },
    // Read only when the reader asks: the back end holds the bytes meanwhile.
    { highWaterMark: 0 },
  );
}

/** `fetch` through the shell's HTTP service: same arguments, same Response, streamed body. */
export async function fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const signal = init?.signal ?? (input instanceof Request ? input.signal : null);
  if (signal?.aborted) throw abortError(signal);
  const raw = request.body ? new Uint8Array(await request.arrayBuffer()) : null;
  // Like the page's fetch, a refused or failed request rejects with a TypeError.
  const failed = (err: unknown): never => {
    throw new TypeError(errorText(err));
  };
  const rid = await invoke<number>("plugin:http|fetch", {
    method: request.method,
    url: request.url,
    headers: [...request.headers],
    body: raw ? toBase64(raw) : null,
  }).catch(failed);
  const sent = invoke<ResponseHead>("plugin:http|fetch_send", { rid }).catch(failed);
  const head = await untilAborted(sent, signal, () => quietly("plugin:http|fetch_cancel", rid));
  if (signal?.aborted) {
    quietly("plugin:http|fetch_cancel_body", head.rid);
    throw abortError(signal);
  }
  const headers = new Headers();
  for (const [name, value] of head.headers) {
    try {
      headers.append(name, value);
    } catch {
      /* a header the page's Headers refuses */
    }
  }
  const noBody = request.method === "HEAD" || NULL_BODY_STATUSES.has(head.status);
  if (noBody) quietly("plugin:http|fetch_cancel_body", head.rid);
  const response = new Response(noBody ? null : bodyStream(head.rid, signal), {
    status: head.status,
    statusText: head.statusText,
    headers,
  });
  Object.defineProperty(response, "url", { value: head.url });
  Object.defineProperty(response, "redirected", { value: head.url !== request.url });
  return response;
}
