// The page's side of the render worker: one text at a time, each with a deadline. A text past it
// ends the worker (a new one starts for the next text) and shows as it is, folded, with the reason.
// Renders are kept by text, so the view asks again once told a render is there.
import { RENDER_DEADLINE_MS } from "./limits";
import type { RawRender } from "./markdownHtml";
import { plainTextHtml } from "./plain";
import type { RenderJob } from "./render.worker";

const KEPT_RENDERS = 400;
const KEPT_CHARS = 16 * 1024 * 1024;
// A worker that cannot even start (a policy refusing it, a broken chunk) leaves rendering to the page.
const START_TIMEOUT_MS = 15_000;

type Finish = (text: string, raw: RawRender) => string;
type Reply = { ready: true } | { id: number; raw: RawRender };

export function createReplyWorker(mark: string, finish: Finish) {
  const kept = new Map<string, string>();
  let keptChars = 0;
  const queue: string[] = [];
  const queued = new Set<string>();
  const waiting = new Set<() => void>();
  let notifying = false;
  let broken = typeof Worker !== "function";
  let worker: Worker | null = null;
  let ready = false;
  let startTimer: ReturnType<typeof setTimeout> | undefined;
  let running: { id: number; text: string; timer: ReturnType<typeof setTimeout> } | null = null;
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

  function keep(text: string, html: string): void {
    kept.set(text, html);
    keptChars += text.length + html.length;
    for (const [oldText, oldHtml] of kept) {
      if (kept.size <= 1 || (kept.size <= KEPT_RENDERS && keptChars <= KEPT_CHARS)) break;
      kept.delete(oldText);
      keptChars -= oldText.length + oldHtml.length;
    }
  }

  function settle(text: string, html: string): void {
    queued.delete(text);
    keep(text, html);
    notify();
  }

  function stopWorker(): void {
    clearTimeout(startTimer);
    worker?.terminate();
    worker = null;
    ready = false;
  }

  function giveUp(reason: unknown): void {
    console.warn("[markdown] rendu en arrière-plan indisponible, rendu dans la page :", reason instanceof Error ? reason.message : String(reason));
    broken = true;
    stopWorker();
    if (running) clearTimeout(running.timer);
    running = null;
    queue.length = 0;
    queued.clear();
    notify();
  }

  function spawn(): Worker | null {
    if (worker || broken) return worker;
    try {
      worker = new Worker(new URL("./render.worker.ts", import.meta.url), { type: "module", name: "markdown" });
    } catch (err) {
      giveUp(err);
      return null;
    }
    ready = false;
    startTimer = setTimeout(() => giveUp("le rendu n'a pas démarré"), START_TIMEOUT_MS);
    worker.onmessage = ({ data }: MessageEvent<Reply>) => {
      if ("ready" in data) {
        clearTimeout(startTimer);
        ready = true;
        pump();
      } else if (running && data.id === running.id) {
        clearTimeout(running.timer);
        const { text } = running;
        running = null;
        settle(text, finish(text, data.raw));
        pump();
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      if (!ready) return giveUp(event.message || "chargement impossible");
      // Past its start, a failure belongs to the text it was rendering.
      const failed = running;
      running = null;
      stopWorker();
      if (failed) {
        clearTimeout(failed.timer);
        settle(failed.text, plainTextHtml(failed.text, "error"));
      }
      pump();
    };
    return worker;
  }

  function expire(id: number): void {
    if (!running || running.id !== id) return;
    const { text } = running;
    running = null;
    stopWorker();
    settle(text, plainTextHtml(text, "deadline", { fold: true }));
    pump();
  }

  function pump(): void {
    if (running || !queue.length) return;
    const target = spawn();
    if (!target || !ready) return;
    const text = queue.shift()!;
    const id = nextId++;
    running = { id, text, timer: setTimeout(() => expire(id), RENDER_DEADLINE_MS) };
    target.postMessage({ id, text, mark } satisfies RenderJob);
  }

  return {
    /** Whether renders go to the worker; false where there are no workers or one could not start. */
    available: (): boolean => !broken,
    /** The kept render of a text, or null after queueing it; `onSettled` runs once a render is there. */
    render(text: string, onSettled: () => void): string | null {
      const hit = kept.get(text);
      if (hit !== undefined) {
        kept.delete(text);
        kept.set(text, hit);
        return hit;
      }
      waiting.add(onSettled);
      if (!queued.has(text)) {
        queued.add(text);
        queue.push(text);
        pump();
      }
      return null;
    },
  };
}
