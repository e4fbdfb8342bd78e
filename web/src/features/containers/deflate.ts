// Raw DEFLATE and zlib through the platform's streaming compression facility.

export type InflateFormat = "deflate-raw" | "deflate";

/** The archive's shared inflation allowance, so a bomb of many entries is caught as one. */
export interface InflateBudget {
  left: number;
}

export const ARCHIVE_INFLATE_LIMIT = 512 * 1024 * 1024;

export class InflateLimitError extends Error {}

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
        if (budget.left < 0) throw new InflateLimitError("archive trop volumineuse une fois décompressée");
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

function feed(data: Uint8Array): ReadableStream<Uint8Array> {
  return new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(data);
      controller.close();
    },
  });
}

/**
 * Inflates at most `limit` bytes. With `keepPartial`, what came out before a stream error is
 * returned (PDF streams are often cut short); without it an error is thrown.
 */
export async function inflate(
  data: Uint8Array,
  format: InflateFormat = "deflate-raw",
  opts: { limit?: number; budget?: InflateBudget; keepPartial?: boolean } = {},
): Promise<Uint8Array> {
  const stream = feed(data).pipeThrough(new DecompressionStream(format) as unknown as TransformStream<Uint8Array, Uint8Array>);
  const out = await pump(stream, opts.limit ?? Number.MAX_SAFE_INTEGER, opts.budget, opts.keepPartial ?? false);
  if (opts.keepPartial && out.length === 0 && data.length > 0) {
    // Nothing came out: let the real error surface.
    await pump(feed(data).pipeThrough(new DecompressionStream(format) as unknown as TransformStream<Uint8Array, Uint8Array>), 1);
  }
  return out;
}

export async function deflateRaw(data: Uint8Array): Promise<Uint8Array> {
  const stream = feed(data).pipeThrough(new CompressionStream("deflate-raw") as unknown as TransformStream<Uint8Array, Uint8Array>);
  return pump(stream, Number.MAX_SAFE_INTEGER);
}
