// The page's side of the render workers: each text has a deadline, and a text past it ends its
// worker (a new one starts in its place) and shows as it is, folded, with the reason. Two workers
// share the queue, so one slow text never holds the others; the last text asked for goes first,
// since the view asks for the replies it draws. Renders are kept by text, so the view asks again
// once told a render is there; a text that ran out of time is never sent again this session.
import { RENDER_DEADLINE_MS } from "./limits";
import type { RawRender } from "./markdownHtml";
import { plainTextHtml } from "./plain";
import type { RenderJob } from "./render.worker";

const KEPT_RENDERS = 400;
const KEPT_CHARS = 16 * 1024 * 1024;
const LATE_TEXTS = 2000;
const LATE_CHARS = 32 * 1024 * 1024;
const WORKERS = 2;
// Until a worker has started, replies show as text past this wait; one that cannot start at all
// (a policy refusing it, a broken chunk) leaves them as text for the session.
export const START_GRACE_MS = 1000;
const START_TIMEOUT_MS = 15_000;

type Finish = (text: string, raw: RawRender) => string;
type Reply = { ready: true } | { id: number; raw: RawRender };

interface Slot {
  worker: Worker | null;
  ready: boolean;
  running: { id: number; text: string; timer: ReturnType<typeof setTimeout> } | null;
}

/** A map by text bounded in entries and characters, dropping the oldest first. */
function boundedByText<V>(maxEntries: number, maxChars: number, size: (text: string, value: V) => number) {
  const map = new Map<string, V>();
  let chars = 0;
  return {
    get: (text: string) => map.get(text),
    has: (text: string) => map.has(text),
    set(text: string, value: V): void {
      const old = map.get(text);
      if (old !== undefined) chars -= size(text, old);
      map.delete(text);
      map.set(text, value);
      chars += size(text, value);
      for (const [oldText, oldValue] of map) {
        if (map.size <= 1 || (map.size <= maxEntries && chars <= maxChars)) break;
        map.delete(oldText);
        chars -= size(oldText, oldValue);
      }
    },
  };
}

export function createReplyWorker(mark: string, finish: Finish) {
  const kept = boundedByText<string>(KEPT_RENDERS, KEPT_CHARS, (text, html) => text.length + html.length);
  const late = boundedByText<true>(LATE_TEXTS, LATE_CHARS, (text) => text.length);
  const queue: string[] = [];
  const queued = new Set<string>();
  const waiting = new Set<() => void>();
  const slots: Slot[] = Array.from({ length: WORKERS }, () => ({ worker: null, ready: false, running: null }));
  let notifying = false;
  let broken = typeof Worker !== "function";
  let started = false;
  let graceOver = false;
  let startTimers: Array<ReturnType<typeof setTimeout>> = [];
  let nextId = 1;

  function notify(): void {
    if (notifying) return;
    notifying = true;
    setTimeout(() => {
      notifying = false;
      const callbacks = [...waiting];
      waiting.clear();
      for (const callback of callbacks) callback();
    }, 0);
  }

  function settle(text: string, html: string): void {
    queued.delete(text);
    kept.set(text, html);
    notify();
  }

  function stop(slot: Slot): void {
    slot.worker?.terminate();
    slot.worker = null;
    slot.ready = false;
    if (slot.running) clearTimeout(slot.running.timer);
    slot.running = null;
  }

  function giveUp(reason: unknown): void {
    if (broken) return;
    console.warn("[markdown] rendu en arrière-plan indisponible, réponses affichées telles quelles :", reason instanceof Error ? reason.message : String(reason));
    broken = true;
    for (const timer of startTimers) clearTimeout(timer);
    for (const slot of slots) stop(slot);
    queue.length = 0;
    queued.clear();
    notify();
  }

  function watchFirstStart(): void {
    if (started || startTimers.length) return;
    startTimers = [
      setTimeout(() => {
        graceOver = true;
        notify();
      }, START_GRACE_MS),
      setTimeout(() => giveUp("le rendu n'a pas démarré"), START_TIMEOUT_MS),
    ];
  }

  function onStarted(): void {
    if (started) return;
    started = true;
    graceOver = false;
    for (const timer of startTimers) clearTimeout(timer);
    // Texts shown as they are while the first worker started are asked for again.
    notify();
  }

  function spawn(slot: Slot): void {
    if (slot.worker || broken) return;
    let worker: Worker;
    try {
      worker = new Worker(new URL("./render.worker.ts", import.meta.url), { type: "module", name: "markdown" });
    } catch (err) {
      return giveUp(err);
    }
    slot.worker = worker;
    slot.ready = false;
    watchFirstStart();
    worker.onmessage = ({ data }: MessageEvent<Reply>) => {
      if (slot.worker !== worker) return;
      if ("ready" in data) {
        slot.ready = true;
        onStarted();
      } else if (slot.running && data.id === slot.running.id) {
        clearTimeout(slot.running.timer);
        const { text } = slot.running;
        slot.running = null;
        settle(text, finish(text, data.raw));
      }
      pump();
    };
    worker.onerror = (event) => {
      event.preventDefault();
      if (slot.worker !== worker) return;
      if (!slot.ready && !started) return giveUp(event.message || "chargement impossible");
      // Past its start, a failure belongs to the text it was rendering.
      const failed = slot.running;
      stop(slot);
      if (failed) settle(failed.text, plainTextHtml(failed.text, "error"));
      pump();
    };
  }

  function expire(slot: Slot, id: number): void {
    if (!slot.running || slot.running.id !== id) return;
    const { text } = slot.running;
    stop(slot);
    late.set(text, true);
    settle(text, plainTextHtml(text, "deadline", { fold: true }));
    pump();
  }

  function pump(): void {
    for (const slot of slots) {
      if (!queue.length) return;
      if (slot.running) continue;
      spawn(slot);
      if (!slot.worker || !slot.ready) continue;
      const text = queue.shift()!;
      const id = nextId++;
      slot.running = { id, text, timer: setTimeout(() => expire(slot, id), RENDER_DEADLINE_MS) };
      slot.worker.postMessage({ id, text, mark } satisfies RenderJob);
    }
  }

  return {
    /** "off" where there are no workers or none could start, "late" while the first has not
     * started within its grace (texts still queue for it), else "on". */
    state: (): "on" | "late" | "off" => (broken ? "off" : graceOver ? "late" : "on"),
    /** The kept render of a text, or null after queueing it; `onSettled` runs once a render is there. */
    render(text: string, onSettled: () => void): string | null {
      const hit = kept.get(text);
      if (hit !== undefined) {
        kept.set(text, hit);
        return hit;
      }
      if (late.has(text)) return plainTextHtml(text, "deadline", { fold: true });
      waiting.add(onSettled);
      if (!queued.has(text)) {
        queued.add(text);
        queue.unshift(text);
        pump();
      }
      return null;
    },
  };
}
