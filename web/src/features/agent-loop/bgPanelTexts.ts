// The texts of the background-jobs panel and its toasts: status marks, durations, counts.
import { jobTimeMs, type BgJobRecord } from "./executors/jobTexts";
import type { BgToast } from "./executors/bgJobs";

export const BG_TOAST_DISMISS_MS = 6_000;

export function jobStatusMark(status: string): string {
  if (status === "running") return "…";
  if (status === "done") return "✓";
  if (status === "killed") return "Arrêtée";
  return "Échec";
}

/** "999 ms", "42s", "1m01s"; never negative. */
export function jobDuration(ms: number): string {
  const d = Math.max(0, ms);
  if (d < 1000) return `${Math.round(d)} ms`;
  if (d < 60_000) return `${Math.round(d / 1000)}s`;
  const total = Math.floor(d / 1000);
  return `${Math.floor(total / 60)}m${String(total % 60).padStart(2, "0")}s`;
}

/** The duration of a job, to its end or to `now` while it runs, with its exit code when known. */
export function jobTiming(job: Pick<BgJobRecord, "started_at" | "finished_at" | "exit_code">, now: number): string {
  const start = jobTimeMs(job.started_at) ?? now;
  const end = jobTimeMs(job.finished_at) ?? now;
  return jobDuration(end - start) + (job.exit_code != null ? ` · exit=${job.exit_code}` : "");
}

export function jobCounts(running: number, done: number): string {
  return `${running} en cours · ${done} ${done > 1 ? "terminées" : "terminée"}`;
}

export function jobOutputSummary(job: Pick<BgJobRecord, "stdout" | "stderr" | "bytes_truncated">): string | null {
  const out = job.stdout?.length ?? 0;
  const err = job.stderr?.length ?? 0;
  if (!out && !err) return null;
  return `Output (${out}c stdout · ${err}c stderr)${job.bytes_truncated ? " · tronqué" : ""}`;
}

export function toastTitle(toast: Pick<BgToast, "exitCode">): string {
  return `Tâche BG terminée${toast.exitCode != null ? ` · exit=${toast.exitCode}` : ""}`;
}

export const toastIsError = (toast: Pick<BgToast, "status" | "exitCode">): boolean => toast.status === "error" || (toast.exitCode != null && toast.exitCode !== 0);
