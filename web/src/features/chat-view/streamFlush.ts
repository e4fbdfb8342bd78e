// The streamed text of a tab reaches its last message at most once per 32 ms: the chat client
// fills the store's buffer, the view empties it into the streaming assistant message.
import type { TranscriptMessage } from "$features/chat";

export const STREAM_FLUSH_MS = 32;

export interface StreamFlushStore {
  messages: TranscriptMessage[];
  streamBuffer: string;
}

export interface StreamFlushPorts {
  /** Timing marks: "streamFirstChunk" for the view's first flush, then "flushStreamBuffer". */
  mark?(name: "streamFirstChunk" | "flushStreamBuffer", length: number): void;
  now?(): number;
  setTimeout?(fn: () => void, ms: number): unknown;
  clearTimeout?(handle: unknown): void;
}

export function createStreamFlush(store: StreamFlushStore, ports: StreamFlushPorts = {}) {
  const now = ports.now ?? (() => performance.now());
  const schedule = ports.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const unschedule = ports.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
  let timer: unknown = null;
  let lastFlushAt = -Infinity;
  let flushedOnce = false;

  /** Empties the buffer into the last message when that is a streaming reply; else it waits. */
  function flush(): void {
    if (timer !== null) {
      unschedule(timer);
      timer = null;
    }
    const text = store.streamBuffer;
    const last = store.messages[store.messages.length - 1];
    if (!text || !last || last.type !== "assistant" || !last.streaming) return;
    last.content += text;
    store.streamBuffer = "";
    lastFlushAt = now();
    ports.mark?.(flushedOnce ? "flushStreamBuffer" : "streamFirstChunk", text.length);
    flushedOnce = true;
  }

  /** Asks for a flush: at once when the last one is 32 ms old, else when it will be. */
  function request(): void {
    if (timer !== null) return;
    const wait = Math.max(0, lastFlushAt + STREAM_FLUSH_MS - now());
    timer = schedule(() => {
      timer = null;
      flush();
    }, wait);
  }

  function append(delta: string): void {
    store.streamBuffer += delta;
    request();
  }

  function cancel(): void {
    if (timer !== null) unschedule(timer);
    timer = null;
  }

  return { append, request, flush, cancel };
}

export type StreamFlush = ReturnType<typeof createStreamFlush>;
