// Row diffs past a size bound computed in a worker, so two long variant texts never hold the page.
// Below the bound, or where no worker can run (jsdom, a refused worker), the same functions run
// on the calling thread. Results are kept by the asker's key and the texts they were made from.
import { computeDiff, type DiffJob, type DiffOf } from "./diffJobs";
import type { Texts } from "./textDiff";

export type { DiffJob, DiffOf } from "./diffJobs";

/** Past this many lines in one column, or this many characters in all, a row's diff leaves the page's thread. */
export const OFF_THREAD_LINES = 1_000;
export const OFF_THREAD_CHARS = 64 * 1024;
const KEPT_RESULTS = 200;

/** Whether the texts are long enough that comparing them could hold the page. */
export function pastBound(texts: Texts): boolean {
  let chars = 0;
  for (const text of texts) {
    if (text === null) continue;
    chars += text.length;
    if (chars > OFF_THREAD_CHARS) return true;
    let lines = 1;
    for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) if (++lines > OFF_THREAD_LINES) return true;
  }
  return false;
}

export interface DiffWorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type Computed<T> = { done: true; value: T } | { done: false };

interface Kept {
  id: number;
  job: DiffJob;
  value?: unknown;
  done: boolean;
}

const sameTexts = (a: Texts, b: Texts) => a.length === b.length && a.every((t, i) => t === b[i]);
const sameJob = (a: DiffJob, b: DiffJob) =>
  sameTexts(a.texts, b.texts) && JSON.stringify({ ...a, texts: null }) === JSON.stringify({ ...b, texts: null });

export function spawnDiffWorker(): DiffWorkerLike | null {
  if (typeof Worker !== "function") return null;
  return new Worker(new URL("./diff.worker.ts", import.meta.url), { type: "module", name: "variant-diff" }) as unknown as DiffWorkerLike;
}

/**
 * Asks for a row's diff by the asker's key: small ones come back at once, long ones once the
 * worker answers, when `onSettled` is called and the asker asks again.
 */
export function createDiffRunner(onSettled: () => void, spawn: () => DiffWorkerLike | null = spawnDiffWorker) {
  const kept = new Map<string, Kept>();
  const byId = new Map<number, string>();
  let worker: DiffWorkerLike | null = null;
  let broken = false;
  let nextId = 1;

  function keep(key: string, entry: Kept): void {
    kept.delete(key);
    kept.set(key, entry);
    for (const [old, item] of kept) {
      if (kept.size <= KEPT_RESULTS) break;
      if (!item.done) continue;
      kept.delete(old);
    }
  }

  function settle(id: number, value: unknown): void {
    const key = byId.get(id);
    byId.delete(id);
    const entry = key === undefined ? undefined : kept.get(key);
    if (!entry || entry.id !== id) return;
    entry.value = value;
    entry.done = true;
    onSettled();
  }

  // A worker that fails leaves the waiting diffs to the page: slower, never missing.
  function giveUp(reason: unknown): void {
    console.warn("[variant-diff] comparaison en arrière-plan indisponible, calculée dans la page :", reason instanceof Error ? reason.message : String(reason));
    broken = true;
    worker?.terminate();
    worker = null;
    const waiting = [...byId.keys()];
    for (const id of waiting) {
      const entry = kept.get(byId.get(id)!);
      if (entry) settle(id, computeDiff(entry.job));
    }
  }

  function start(): DiffWorkerLike | null {
    if (worker || broken) return worker;
    try {
      worker = spawn();
    } catch (err) {
      worker = null;
      giveUp(err);
      return null;
    }
    if (!worker) {
      broken = true;
      return null;
    }
    worker.onmessage = ({ data }) => {
      const reply = data as { id?: unknown; value?: unknown; error?: unknown };
      if (typeof reply?.id !== "number") return;
      if (reply.error !== undefined) {
        const entry = kept.get(byId.get(reply.id) ?? "");
        settle(reply.id, entry ? computeDiff(entry.job) : undefined);
      } else settle(reply.id, reply.value);
    };
    worker.onerror = (event) => giveUp((event as { message?: unknown })?.message ?? event);
    return worker;
  }

  return {
    get<J extends DiffJob>(key: string, job: J): Computed<DiffOf<J>> {
      const entry = kept.get(key);
      if (entry && sameJob(entry.job, job)) return entry.done ? { done: true, value: entry.value as DiffOf<J> } : { done: false };
      if (!pastBound(job.texts)) return { done: true, value: computeDiff(job) };
      const target = start();
      if (!target) {
        const value = computeDiff(job);
        keep(key, { id: 0, job, value, done: true });
        return { done: true, value };
      }
      const id = nextId++;
      keep(key, { id, job, done: false });
      byId.set(id, key);
      target.postMessage({ id, job });
      return { done: false };
    },
    dispose(): void {
      worker?.terminate();
      worker = null;
      kept.clear();
      byId.clear();
    },
  };
}

export type DiffRunner = ReturnType<typeof createDiffRunner>;
