// Background jobs folded into the transcript: a live shell card ends when its job does, a
// background-capable tool call carries its job's times, and a conversation loaded after its jobs
// finished shows their outcome.
import type { TranscriptMessage } from "$features/chat";
import { jobTimeMs, resultAnswer, type BgJobRecord } from "$features/agent-loop";

const BG_CAPABLE = new Set(["run_bash", "build"]);

interface LiveCard {
  bgId?: string;
  done?: boolean;
  finalOutput?: string;
  startedAt?: number;
  finishedAt?: number;
}

interface JobEvent {
  id: string;
  name: string;
  bgId?: unknown;
  status?: string;
  result?: string;
  isError?: boolean;
  startedAt?: number;
  finishedAt?: number;
}

export { jobTimeMs };

/** The job's output as the shell tool words it: sandbox, exit code, then both streams. */
export const jobOutputText = (job: BgJobRecord): string =>
  resultAnswer(job.command, "", { stdout: job.stdout ?? "", stderr: job.stderr ?? "", exit_code: job.exit_code, sandbox_used: job.sandbox }).output;

const jobIdOf = (ev: JobEvent): string => (typeof ev.bgId === "string" && ev.bgId ? ev.bgId : `bg-${ev.id}`);
const finished = (job: BgJobRecord): boolean => job.status !== "running";

/**
 * Applies the job list to the messages; `onLoad` also closes the tool calls of finished jobs.
 * Returns the new list, or null when nothing changed.
 */
export function foldBgJobs(messages: readonly TranscriptMessage[], jobs: readonly BgJobRecord[], now: number, onLoad = false): TranscriptMessage[] | null {
  if (!jobs.length) return null;
  const byId = new Map(jobs.map((j) => [j.id, j]));
  let changed = false;
  const out = messages.map((m) => {
    const live = m.bashLive as LiveCard | undefined;
    if (live?.bgId && !live.done) {
      const job = byId.get(live.bgId);
      if (!job || !finished(job)) return m;
      changed = true;
      const startedAt = jobTimeMs(job.started_at) ?? live.startedAt;
      const finishedAt = jobTimeMs(job.finished_at) ?? now;
      return { ...m, bashLive: { ...live, done: true, finalOutput: jobOutputText(job), startedAt, finishedAt } };
    }
    const ev = m.type === "tool" ? (m.toolEvent as JobEvent | undefined) : undefined;
    if (!ev || !BG_CAPABLE.has(ev.name)) return m;
    const job = byId.get(jobIdOf(ev));
    if (!job) return m;
    const startedAt = jobTimeMs(job.started_at) ?? ev.startedAt;
    const finishedAt = finished(job) ? (jobTimeMs(job.finished_at) ?? (onLoad ? now : ev.finishedAt)) : ev.finishedAt;
    let next: JobEvent = ev;
    if (startedAt !== ev.startedAt || finishedAt !== ev.finishedAt) next = { ...next, startedAt, finishedAt };
    if (onLoad && finished(job)) {
      const isError = job.exit_code !== 0;
      const result = jobOutputText(job);
      const status = isError ? "error" : "success";
      if (next.status !== status || next.isError !== isError || next.result !== result) next = { ...next, status, isError, result };
    }
    if (next === ev) return m;
    changed = true;
    return { ...m, toolEvent: next };
  });
  return changed ? out : null;
}
