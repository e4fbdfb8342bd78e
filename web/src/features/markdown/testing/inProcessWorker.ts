// A stand-in for the render worker in unit tests, where there are no workers: it runs the
// worker's own renderer in this thread, after a turn of the event loop, and records what it got.
// `mode` makes it start normally, never start, or be refused outright.
import { markdownToHtml } from "../markdownHtml";
import type { RenderJob } from "../render.worker";

export type WorkerMode = "ok" | "hang" | "refuse";

export interface InProcessWorkers {
  /** The texts sent to any worker, in order. */
  sent: string[];
  /** Texts whose render never answers (a render stuck past the deadline). */
  stuck: Set<string>;
  started: number;
}

export function installInProcessWorker(mode: WorkerMode = "ok"): InProcessWorkers {
  const record: InProcessWorkers = { sent: [], stuck: new Set(), started: 0 };
  class InProcessWorker {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: ((event: { message: string; preventDefault(): void }) => void) | null = null;
    private ended = false;
    constructor() {
      if (mode === "refuse") throw new Error("refusé par la politique de sécurité");
      record.started++;
      if (mode === "ok") setTimeout(() => this.deliver({ ready: true }), 0);
    }
    private deliver(data: unknown): void {
      if (!this.ended) this.onmessage?.({ data });
    }
    postMessage(job: RenderJob): void {
      record.sent.push(job.text);
      if (record.stuck.has(job.text)) return;
      setTimeout(() => this.deliver({ id: job.id, raw: markdownToHtml(job.text, { hljs: null, ownMark: job.mark }) }), 0);
    }
    terminate(): void {
      this.ended = true;
    }
  }
  (globalThis as { Worker?: unknown }).Worker = InProcessWorker;
  return record;
}
