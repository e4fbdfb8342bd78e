// Readiness waiters of dev slots: each runs in the back end, outside the sandbox, and counts as a
// running job for the wakes until it answers, so the wake that watches it fires only then.
import type { BgJobRecord } from "./jobTexts";

const pending = new Set<string>();

/** Keeps `id` running until `wait` settles; then `settled` runs, answered or failed. */
export function trackSlotWaiter(id: string, wait: Promise<unknown>, settled: () => void): void {
  pending.add(id);
  const end = () => {
    pending.delete(id);
    settled();
  };
  wait.then(end, end);
}

/** The job list with the waiters still running, as the wakes read it. */
export function withSlotWaiters(jobs: readonly BgJobRecord[]): BgJobRecord[] {
  if (!pending.size) return [...jobs];
  const listed = new Set(jobs.map((j) => j.id));
  const waiters = [...pending]
    .filter((id) => !listed.has(id))
    .map(
      (id): BgJobRecord => ({
        id,
        command: "",
        conv_id: null,
        sandbox: false,
        started_at: 0,
        finished_at: null,
        status: "running",
        exit_code: null,
        stdout: "",
        stderr: "",
        bytes_truncated: false,
        promoted_mid_exec: false,
        injected: false,
      }),
    );
  return [...jobs, ...waiters];
}

export function resetSlotWaitersForTests(): void {
  pending.clear();
}
