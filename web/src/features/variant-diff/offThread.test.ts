import { afterEach, describe, expect, it, vi } from "vitest";
import { computeDiff, type DiffJob } from "./diffJobs";
import { OFF_THREAD_CHARS, OFF_THREAD_LINES, createDiffRunner, pastBound, type DiffWorkerLike } from "./offThread";

const variant = (n: number, seed: number) =>
  Array.from({ length: n }, (_v, i) => (i % 9 === seed ? `ligne divergente ${seed} ${i} du texte` : `ligne commune ${i} en ${i % 50} ms`)).join("\n");
const long = [variant(OFF_THREAD_LINES + 200, 1), variant(OFF_THREAD_LINES + 150, 2)];

/**
 * A worker whose jobs run through the real worker module, each message copied as a real worker
 * would copy it, and answered only when the test says so.
 */
async function relayWorker() {
  const scope: { postMessage(m: unknown): void; onmessage: ((e: { data: unknown }) => void) | null } = { postMessage: () => {}, onmessage: null };
  vi.stubGlobal("self", scope);
  vi.resetModules();
  await import("./diff.worker");
  const posted: Array<{ id: number; job: DiffJob }> = [];
  const worker: DiffWorkerLike & { answer(): void; fail(): void; terminated: boolean } = {
    onmessage: null,
    onerror: null,
    terminated: false,
    postMessage: (message) => void posted.push(structuredClone(message) as { id: number; job: DiffJob }),
    terminate: () => void (worker.terminated = true),
    answer() {
      for (const message of posted.splice(0)) {
        scope.postMessage = (reply) => worker.onmessage?.({ data: structuredClone(reply) });
        scope.onmessage!({ data: message });
      }
    },
    fail() {
      worker.onerror?.({ message: "échec du module" });
    },
  };
  return { worker, posted };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("row diffs off the page's thread", () => {
  it.each<[string, DiffJob]>([
    ["the trunk decision", { op: "decision", texts: long, ref: 0, ratio: 0.55 }],
    ["the trunk blocks", { op: "trunk", texts: long, ref: 0, key: "r1", allSame: false, minRun: 3 }],
    ["the raw segments", { op: "raw", texts: long, ref: 1, key: "r1" }],
    ["the shared ranges", { op: "shared", texts: [long[0]!, null, long[1]!], ref: 0, exact: false, minRun: 1 }],
  ])("sends %s of a long row to the worker and shows what the page would have computed", async (_name, job) => {
    const { worker, posted } = await relayWorker();
    const settled = vi.fn();
    const runner = createDiffRunner(settled, () => worker);
    expect(runner.get("row", job)).toEqual({ done: false });
    expect(posted).toHaveLength(1);
    // Asked again while waiting: no second job.
    expect(runner.get("row", job)).toEqual({ done: false });
    expect(posted).toHaveLength(1);
    worker.answer();
    expect(settled).toHaveBeenCalledTimes(1);
    const got = runner.get("row", job);
    expect(got).toEqual({ done: true, value: computeDiff(job) });
    expect(posted).toHaveLength(0);
  });

  it("computes a short row at once on the page without starting a worker", () => {
    const spawn = vi.fn(() => null);
    const runner = createDiffRunner(() => {}, spawn);
    const job: DiffJob = { op: "raw", texts: ["a\nb\nc commune ici", "a\nx\nc commune ici"], ref: 0, key: "k" };
    expect(runner.get("row", job)).toEqual({ done: true, value: computeDiff(job) });
    expect(spawn).not.toHaveBeenCalled();
  });

  it.each([
    ["a column past the line bound", [variant(OFF_THREAD_LINES + 1, 1), "a"], true],
    ["the columns' characters past the bound together", ["x".repeat(OFF_THREAD_CHARS / 2 + 1), null, "y".repeat(OFF_THREAD_CHARS / 2)], true],
    ["columns at the line bound", [variant(OFF_THREAD_LINES, 1), variant(OFF_THREAD_LINES, 2)], false],
    ["no text at all", [null, null], false],
  ])("%s → %s", (_name, texts, past) => expect(pastBound(texts)).toBe(past));

  it("drops an answer for texts that changed since, and keeps the newer one", async () => {
    const { worker, posted } = await relayWorker();
    const runner = createDiffRunner(() => {}, () => worker);
    const first: DiffJob = { op: "decision", texts: long, ref: 0 };
    const second: DiffJob = { op: "decision", texts: [long[0]!, long[0]!], ref: 0 };
    runner.get("row", first);
    runner.get("row", second);
    expect(posted.map((p) => p.job.texts[1] === long[0])).toEqual([false, true]);
    worker.answer();
    expect(runner.get("row", second)).toEqual({ done: true, value: computeDiff(second) });
    expect(runner.get("row", second)).toMatchObject({ value: { merged: true, sim: { ratio: 1 } } });
  });

  it("computes on the page where no worker can run, and after a worker fails", async () => {
    const job: DiffJob = { op: "shared", texts: long, ref: 0, exact: false, minRun: 3 };
    const noWorker = createDiffRunner(() => {}, () => null);
    expect(noWorker.get("row", job)).toEqual({ done: true, value: computeDiff(job) });

    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { worker } = await relayWorker();
    const settled = vi.fn();
    const runner = createDiffRunner(settled, () => worker);
    expect(runner.get("row", job)).toEqual({ done: false });
    worker.fail();
    expect(worker.terminated).toBe(true);
    expect(settled).toHaveBeenCalled();
    expect(runner.get("row", job)).toEqual({ done: true, value: computeDiff(job) });
    const other: DiffJob = { ...job, ref: 1 };
    expect(runner.get("other", other)).toEqual({ done: true, value: computeDiff(other) });
  });

  it("ends its worker when the view is closed", async () => {
    const { worker } = await relayWorker();
    const runner = createDiffRunner(() => {}, () => worker);
    runner.get("row", { op: "decision", texts: long, ref: 0 });
    runner.dispose();
    expect(worker.terminated).toBe(true);
  });
});
