// Raw DEFLATE and zlib through the platform's streaming compression facility, with one inflation
// budget per document.
import { DOCUMENT_INFLATE_LIMIT, INFLATE_FEED_CHUNK } from "./limits";

export type InflateFormat = "deflate-raw" | "deflate";

/** The inflation allowance of one document, shared by everything read out of it. */
export interface InflateBudget {
  left: number;
}

export class InflateLimitError extends Error {}

const budgets = new WeakMap<Uint8Array, InflateBudget>();

/** The budget of the document these bytes are, or came out of. */
export function inflateBudgetOf(bytes: Uint8Array): InflateBudget {
  let b = budgets.get(bytes);
  if (!b) budgets.set(bytes, (b = { left: DOCUMENT_INFLATE_LIMIT }));
  return b;
}

/** What is read out of a document (an attachment, a nested archive) spends the document's budget. */
export function shareInflateBudget(part: Uint8Array, document: Uint8Array): void {
  if (part !== document) budgets.set(part, inflateBudgetOf(document));
}

/** True when the document these bytes belong to has no inflation budget left. */
export const inflateBudgetSpent = (bytes: Uint8Array): boolean => inflateBudgetOf(bytes).left <= 0;

async function pump(stream: ReadableStream<Uint8Array>, limit: number, budget?: InflateBudget, keepPartial = false): Promise<Uint8Array> {
  const reader = stream.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  try {
    for (;;) {
      let step: ReadableStreamReadResult<Uint8Array>;
      try {
        step = await reader.read();
      } catch (err) {
        if (keepPartial && size > 0) break;
        throw err;
      }
      if (step.done) break;
      let chunk = step.value;
      if (size + chunk.length > limit) chunk = chunk.subarray(0, limit - size);
      if (budget) {
        budget.left -= chunk.length;
        if (budget.left < 0) throw new InflateLimitError("document trop volumineux une fois décompressé");
      }
      chunks.push(chunk);
      size += chunk.length;
      if (size >= limit) break;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// Small pieces, pulled only as the output is read: the decompressor never runs ahead of the
// budget check by more than one piece.
function feed(data: Uint8Array): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        if (at >= data.length) {
          controller.close();
          return;
        }
        controller.enqueue(data.slice(at, at + INFLATE_FEED_CHUNK));
        at += INFLATE_FEED_CHUNK;
      },
    },
    { highWaterMark: 0 },
  );
}

const inflating = (data: Uint8Array, format: InflateFormat) =>
  feed(data).pipeThrough(new DecompressionStream(format) as unknown as TransformStream<Uint8Array, Uint8Array>);

/**
 * Inflates at most `limit` bytes, spending `budget`. With `keepPartial`, what came out before a
 * stream error is returned (PDF streams are often cut short); without it an error is thrown.
 */
export async function inflate(
  data: Uint8Array,
  format: InflateFormat = "deflate-raw",
  opts: { limit?: number; budget?: InflateBudget; keepPartial?: boolean } = {},
): Promise<Uint8Array> {
  if (opts.budget && opts.budget.left <= 0) throw new InflateLimitError("document trop volumineux une fois décompressé");
  const out = await pump(inflating(data, format), opts.limit ?? Number.MAX_SAFE_INTEGER, opts.budget, opts.keepPartial ?? false);
  if (opts.keepPartial && out.length === 0 && data.length > 0) {
    // Nothing came out: let the real error surface.
    await pump(inflating(data, format), 1);
  }
  return out;
}

export async function deflateRaw(data: Uint8Array): Promise<Uint8Array> {
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(data);
      controller.close();
    },
  }).pipeThrough(new CompressionStream("deflate-raw") as unknown as TransformStream<Uint8Array, Uint8Array>);
  return pump(stream, Number.MAX_SAFE_INTEGER);
}
