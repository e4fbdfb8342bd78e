// The page's mirror of the back end's background jobs: polled only while there is a reason,
// one toast and one outcome record per job that ends, the job-bound wakes fired, and the
// finished jobs drained into the next message of their conversation.
import { invoke, listen } from "$lib/bridge";
import { wakeScheduler, type Wake } from "$features/agent-guards";
import { withOriginalCommand } from "../shellGuardLines";
import { reportRunOutcome } from "./shellRoad";
import { jobInjectionText, type BgJobRecord } from "./jobTexts";
import { withSlotWaiters } from "./slotWaiters";

export const BG_POLL_MS = 1500;
export const BG_FINISHED_EVENT = "bg-job-finished";

export interface BgToast {
  id: string;
  jobId: string;
  command: string;
  status: string;
  exitCode: number | null;
  createdAt: number;
}

// --- conversation job-result journal --------------------------------------------------------

export const CONV_JOB_RESULTS_KEY = "kelvra.convJobResults.v1";
const JOURNAL_MAX = 30;
const JOURNAL_AGE_MS = 24 * 3_600_000;

export interface FixJobResult {
  convId: string;
  runId: string;
  label: string;
  text: string;
  createdAt: number;
  consumed: boolean;
}

const isEntry = (e: unknown): e is FixJobResult => {
  const r = e as Record<string, unknown> | null;
  return (
    !!r &&
    typeof r === "object" &&
    typeof r.convId === "string" &&
    typeof r.runId === "string" &&
    typeof r.label === "string" &&
    typeof r.text === "string" &&
    typeof r.createdAt === "number" &&
    Number.isFinite(r.createdAt) &&
    typeof r.consumed === "boolean"
  );
};

function readJournal(): FixJobResult[] {
  try {
    const parsed: unknown = JSON.parse(globalThis.localStorage?.getItem(CONV_JOB_RESULTS_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
  } catch {
    return [];
  }
}

function writeJournal(list: FixJobResult[]): void {
  try {
    if (!list.length) globalThis.localStorage?.removeItem(CONV_JOB_RESULTS_KEY);
    else globalThis.localStorage?.setItem(CONV_JOB_RESULTS_KEY, JSON.stringify(list));
  } catch {
    /* the journal is a convenience */
  }
}

/** Keeps a result for the agent until it is read once: one per conversation and run id, 30 at most, 24 h. */
export function recordConvJobResult(entry: { convId: string; runId: string; label: string; text: string; delivered?: boolean; nowMs?: number }): FixJobResult | null {
  if (!entry.convId.trim() || !entry.runId.trim() || !entry.text) return null;
  const now = entry.nowMs ?? Date.now();
  const fresh: FixJobResult = { convId: entry.convId, runId: entry.runId, label: entry.label, text: entry.text, createdAt: now, consumed: entry.delivered === true };
  const list = [fresh, ...readJournal().filter((e) => !(e.convId === entry.convId && e.runId === entry.runId) && now - e.createdAt < JOURNAL_AGE_MS)]
    .sort((a, b) => b.createdAt - a.createdAt)
    .slice(0, JOURNAL_MAX);
  writeJournal(list);
  return fresh;
}

/** The conversation's stored results, newest first. */
export const listConvJobResults = (convId: string): FixJobResult[] => readJournal().filter((e) => e.convId === convId);

export const findConvJobResult = (convId: string, runId: string): FixJobResult | null =>
  readJournal().find((e) => e.convId === convId && e.runId === runId) ?? null;

const hhmm = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

export function formatConvJobResult(e: FixJobResult): string {
  return [
    `[Résultat de tâche lancée par l'app — ${e.label} — run_id=${e.runId}, terminée à ${hhmm(e.createdAt)}]`,
    "🛑 Sortie RELUE du script, autoritaire : ne re-vérifie pas ce qu'elle affirme et ne relance RIEN qu'elle déclare fait.",
    "",
    e.text,
  ].join("\n");
}

/** Every unread result of the conversation as one block, oldest first, now marked read; "" when none. */
export function consumeConvJobResults(convId: string): string {
  const list = readJournal();
  const mine = list.filter((e) => e.convId === convId && !e.consumed).reverse();
  if (!mine.length) return "";
  for (const e of mine) e.consumed = true;
  writeJournal(list);
  return mine.map(formatConvJobResult).join("\n\n");
}

/** The line that ends a `bash_bg_status` refusal when the conversation has kept results. */
export function keptResultsLine(convId: string): string {
  const ids = listConvJobResults(convId).slice(0, 5).map((e) => e.runId);
  return ids.length ? `\nRésultats retenus pour cette conversation : ${ids.join(", ")}.` : "";
}

// --- the store ---------------------------------------------------------------------------

const outcomeOf = (status: string): string => (status === "killed" ? "killed" : status === "error" ? "error" : "exited");

/** Kills the watched job of a wake that fired because its abort job ended. */
export async function killJobsOfAbortedWakes(fired: readonly Pick<Wake, "jobId" | "abortJobId">[], jobs: readonly BgJobRecord[]): Promise<void> {
  for (const w of fired) {
    if (!w.jobId || !w.abortJobId) continue;
    if (!jobs.some((j) => j.id === w.jobId && j.status === "running")) continue;
    try {
      await invoke("bash_bg_kill", { args: { id: w.jobId } });
    } catch {
      /* the job may already be gone */
    }
  }
}

export class BgJobsStore {
  jobs: BgJobRecord[] = [];
  toasts: BgToast[] = [];
  panelOpen = false;
  pollHandle: ReturnType<typeof setInterval> | null = null;
  bgFinishedUnlisten: (() => void) | null = null;
  bgFinishedInstalled = false;
  prevStatusById = new Map<string, string>();
  prevRunningCount = 0;
  observedJobsSincePollStart = false;
  /** When the registry was last read, so a job that is not in it can be told missing. */
  readAtMs: number | null = null;
  private listeners = new Set<() => void>();

  get hasRunning(): boolean {
    return this.jobs.some((j) => j.status === "running");
  }
  get runningCount(): number {
    return this.jobs.filter((j) => j.status === "running").length;
  }
  get doneCount(): number {
    return this.jobs.length - this.runningCount;
  }
  get pendingInjection(): BgJobRecord[] {
    return this.jobs.filter((j) => j.status !== "running" && !j.injected);
  }

  /** Views re-read the store after each change. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    listener();
    return () => this.listeners.delete(listener);
  }
  private changed(): void {
    for (const l of this.listeners) l();
  }

  startPolling(): void {
    if (this.pollHandle != null) return;
    this.observedJobsSincePollStart = false;
    this.pollHandle = setInterval(() => void this.refresh(), BG_POLL_MS);
    void this.refresh();
  }

  stopPolling(): void {
    if (this.pollHandle != null) clearInterval(this.pollHandle);
    this.pollHandle = null;
  }

  async installBgFinishedListener(): Promise<void> {
    if (this.bgFinishedInstalled) return;
    this.bgFinishedInstalled = true;
    try {
      this.bgFinishedUnlisten = await listen(BG_FINISHED_EVENT, () => void this.onBgJobFinished());
    } catch (err) {
      this.bgFinishedInstalled = false;
      console.warn("[bg] bg-job-finished listener failed", err);
    }
  }

  teardownBgFinishedListener(): void {
    this.bgFinishedUnlisten?.();
    this.bgFinishedUnlisten = null;
    this.bgFinishedInstalled = false;
  }

  async onBgJobFinished(): Promise<void> {
    await this.refresh();
    const fired = wakeScheduler().fireFinishedBgWakes(withSlotWaiters(this.jobs));
    await killJobsOfAbortedWakes(fired, this.jobs);
    if (!this.hasRunning) wakeScheduler().notifyBgIdle();
  }

  async refresh(): Promise<void> {
    let listed: BgJobRecord[];
    try {
      const answer = await invoke<BgJobRecord[]>("bash_bg_list");
      listed = Array.isArray(answer) ? answer : [];
    } catch (err) {
      console.warn("[bg] refresh failed", err);
      return;
    }
    const jobs = listed.map((job) => withOriginalCommand(job));
    const now = Date.now();
    this.readAtMs = now;
    for (const [i, job] of jobs.entries()) {
      if (this.prevStatusById.get(job.id) !== "running" || job.status === "running") continue;
      reportRunOutcome(
        { ...job, sandbox_used: job.sandbox },
        {
          command: job.command,
          executedCommand: listed[i]!.command,
          convId: job.conv_id,
          toolCallId: job.id,
          path: "background",
          projectPath: "",
          outcome: outcomeOf(job.status),
        },
      );
      this.toasts = [...this.toasts, { id: `toast-${job.id}-${now}`, jobId: job.id, command: job.command, status: job.status, exitCode: job.exit_code, createdAt: now }];
    }
    for (const job of jobs) this.prevStatusById.set(job.id, job.status);
    this.jobs = jobs;
    if (jobs.length) this.observedJobsSincePollStart = true;

    const scheduler = wakeScheduler();
    const fired = scheduler.fireFinishedBgWakes(withSlotWaiters(jobs));
    void killJobsOfAbortedWakes(fired, jobs);
    const running = this.runningCount;
    const bgWakePending = scheduler.hasPendingBg();
    if (running === 0 && (this.prevRunningCount > 0 || bgWakePending)) scheduler.notifyBgIdle();
    this.prevRunningCount = running;
    if (this.observedJobsSincePollStart && running === 0 && !this.pendingInjection.length && !jobs.length && !scheduler.hasPendingBg()) this.stopPolling();
    this.changed();
  }

  async kill(id: string): Promise<void> {
    await invoke("bash_bg_kill", { args: { id } });
    await this.refresh();
  }

  async promote(id: string): Promise<void> {
    await invoke("bash_bg_promote", { args: { id } });
    this.startPolling();
  }

  async removeFinished(id: string): Promise<void> {
    await invoke("bash_bg_remove", { args: { id } });
    await this.refresh();
  }

  async clearFinished(): Promise<void> {
    const done = this.jobs.filter((j) => j.status !== "running");
    if (!done.length) return;
    for (const j of done) {
      try {
        await invoke("bash_bg_remove", { args: { id: j.id } });
      } catch (err) {
        console.warn("[bg] clearFinished remove failed for", j.id, err);
      }
    }
    await this.refresh();
  }

  async killAll(): Promise<void> {
    const running = this.jobs.filter((j) => j.status === "running");
    if (!running.length) return;
    for (const j of running) {
      try {
        await invoke("bash_bg_kill", { args: { id: j.id } });
      } catch (err) {
        console.warn("[bg] killAll kill failed for", j.id, err);
      }
    }
    await this.refresh();
  }

  /** The finished jobs of a conversation, drained once each and removed from the registry. */
  async drainPendingForInjection(convId: string | null): Promise<BgJobRecord[]> {
    const mine = this.pendingInjection.filter((j) => j.conv_id === convId);
    if (!mine.length) return [];
    const drained: BgJobRecord[] = [];
    for (const job of mine) {
      let record: BgJobRecord;
      try {
        record = withOriginalCommand(await invoke<BgJobRecord>("bash_bg_drain", { args: { id: job.id } }));
      } catch (err) {
        console.warn("[bg] drain failed for", job.id, err);
        continue;
      }
      drained.push(record);
      try {
        await invoke("bash_bg_remove", { args: { id: record.id } });
      } catch (err) {
        console.warn("[bg] remove-after-drain failed for", record.id, err);
      }
    }
    await this.refresh();
    return drained;
  }

  /** A launched job that the registry, read after its launch, does not hold. */
  isMissing(id: string, launchedAtMs: number | null): boolean {
    return this.readAtMs !== null && this.readAtMs >= (launchedAtMs ?? 0) && !this.jobs.some((j) => j.id === id);
  }

  /** Missing, with nothing left running and no finished output waiting for its conversation. */
  isOrphaned(id: string, launchedAtMs: number | null): boolean {
    return this.isMissing(id, launchedAtMs) && !this.hasRunning && !this.pendingInjection.length;
  }

  hasJobsForConv(convId: string | null): boolean {
    return this.jobs.some((j) => j.conv_id === convId);
  }

  dismissToast(id: string): void {
    this.toasts = this.toasts.filter((t) => t.id !== id);
    this.changed();
  }

  togglePanel(): void {
    this.panelOpen = !this.panelOpen;
    this.changed();
  }
}

export const bgJobs = new BgJobsStore();

/** The send flow's drain: each finished job of the conversation once, as injection text. */
export async function drainBgForInjection(convId: string): Promise<Array<{ id: string; command: string; output: string }>> {
  const jobs = await bgJobs.drainPendingForInjection(convId);
  return jobs.map((j) => ({ id: j.id, command: j.command, output: jobInjectionText(j) }));
}
