// Running the repair preflight (and any app-driven shell step) as a run_bash call that may move to
// the background, following its live output, and reading what it printed.
import { invoke } from "$lib/bridge";
import { executeTool, type ToolOutcome } from "$features/agent-loop";
import { diagnosePreflightFailure } from "./diagnosis";
import { parseResumeRecord, type KeFixResume } from "./resume";

export const PREFLIGHT_BUDGET_MS = Math.min(115_000, 120_000);
export const POLL_MS = 500;
const BACKGROUND_WAIT_MS = 15 * 60_000;
const CUT_PREFIX = "[run_bash · sortie coupée]";

export const RUN_TEXTS = {
  noProject: "Projet Desktop absent",
  noWorktree: "WORKTREE absent du résultat prepare",
  cut: "❌ Phase 1 ke-fix : la sortie du préflight a été COUPÉE par le plafond des tools (`max_output_tokens`) — la ligne `WORKTREE=` est perdue, le worktree a peut-être été créé. Relire `git worktree list` avant de relancer.",
} as const;

interface BgStatus {
  status?: string;
  stdout?: string;
  stderr?: string;
  exit_code?: number | null;
}

/** How a run reaches the shell; tests give scripted ones. */
export interface ShellRunner {
  runBash(call: { id: string; name: "run_bash"; input: Record<string, unknown> }, context: { projectPath: string; convId: string }): Promise<ToolOutcome>;
  bgStatus(id: string): Promise<BgStatus>;
  sleep(ms: number): Promise<void>;
  now(): number;
  uuid(): string;
}

export const realShellRunner: ShellRunner = {
  runBash: (call, context) => executeTool(call, { ...context, appDriven: true, approvedByUser: true }),
  bgStatus: (id) => invoke<BgStatus>("bash_bg_status", { args: { id } }),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: () => Date.now(),
  uuid: () => crypto.randomUUID(),
};

const jobText = (s: BgStatus): string => [s.stdout ?? "", s.stderr ?? ""].filter(Boolean).join("\n");
const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** While the foreground call runs, its job's live output goes to the callback; stops at the first non-running answer. */
function followLive(
  runner: ShellRunner,
  jobId: string,
  onOutput: (text: string) => boolean | void,
  pollMs: number,
): { stop(): void; done: Promise<void> } {
  let stopped = false;
  const done = (async () => {
    while (!stopped) {
      await runner.sleep(pollMs);
      if (stopped) return;
      let status: BgStatus;
      try {
        status = await runner.bgStatus(jobId);
      } catch {
        continue; // the next poll tries again
      }
      if (stopped) return;
      if (status?.status !== "running") return;
      if (onOutput(jobText(status)) === true) return;
    }
  })();
  return { stop: () => void (stopped = true), done };
}

/** Waits for a job that moved to the background; a failed status request counts as still running. */
async function awaitBackground(
  runner: ShellRunner,
  jobId: string,
  untilMs: number,
  intervalMs: number,
  onOutput: (text: string) => boolean | void,
): Promise<{ status: BgStatus | null; stoppedEarly: string | null }> {
  let last: BgStatus | null = null;
  while (runner.now() < untilMs) {
    await runner.sleep(Math.max(0, Math.min(intervalMs, untilMs - runner.now())));
    try {
      last = await runner.bgStatus(jobId);
    } catch {
      continue;
    }
    if (last?.status !== "running") return { status: last, stoppedEarly: null };
    const text = jobText(last);
    if (onOutput(text) === true) return { status: last, stoppedEarly: text };
  }
  return { status: last ? { ...last, status: "running" } : { status: "running" }, stoppedEarly: null };
}

export interface ReferenceLine {
  path: string;
  note: string;
}

export interface PreflightOutcome {
  backendBlock: string;
  preparedWorktree: string | null;
  references: ReferenceLine[];
  progress: string[];
  error: string | null;
  resumed: KeFixResume | null;
}

const PROGRESS = "::ke-fix1:: ";

export const progressLines = (output: string): string[] => output.split(/\r?\n/).filter((l) => l.startsWith(PROGRESS));

export function preparedWorktreeOf(output: string): string | null {
  for (const line of output.split(/\r?\n/)) {
    const m = /^WORKTREE=(.+)$/.exec(line.trim());
    if (m) return m[1]!.trim();
  }
  return null;
}

/** The `REFS:` list: indented "- <path> — <note>" lines until the first that is not one. */
export function referencesOf(output: string): ReferenceLine[] {
  const lines = output.split(/\r?\n/);
  const at = lines.findIndex((l) => l.trim() === "REFS:");
  if (at < 0) return [];
  const refs: ReferenceLine[] = [];
  for (const line of lines.slice(at + 1)) {
    const m = /^\s+-\s+(.+?)\s+—\s+(.*)$/.exec(line) ?? /^\s+-\s+(\S.*)$/.exec(line);
    if (!m) break;
    refs.push({ path: m[1]!.trim(), note: (m[2] ?? "").trim() });
  }
  return refs;
}

const attr = (s: string): string => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export function backendBlockOf(command: string, output: string): string {
  const kept = output
    .split(/\r?\n/)
    .filter((l) => !l.startsWith(PROGRESS))
    .join("\n")
    .trim();
  return `<ke_fix_auto_preflight command="${attr(command)}">\n${kept || "(aucune sortie)"}\n</ke_fix_auto_preflight>`;
}

function outcomeOf(command: string, output: string, error: string | null, budgetMs: number, stillRunning = false): PreflightOutcome {
  const base = { backendBlock: backendBlockOf(command, output), progress: progressLines(output), references: [] as ReferenceLine[] };
  if (error !== null) return { ...base, preparedWorktree: null, resumed: null, error: diagnosePreflightFailure({ output, error, budgetMs, stillRunning }) };
  const resumed = parseResumeRecord(output);
  if (resumed) return { ...base, preparedWorktree: null, resumed, error: null };
  const worktree = preparedWorktreeOf(output);
  if (worktree) return { ...base, preparedWorktree: worktree, references: referencesOf(output), resumed: null, error: null };
  if (output.trimStart().startsWith(CUT_PREFIX)) return { ...base, preparedWorktree: null, resumed: null, error: RUN_TEXTS.cut };
  return { ...base, preparedWorktree: null, resumed: null, error: diagnosePreflightFailure({ output, error: RUN_TEXTS.noWorktree, budgetMs, stillRunning }) };
}

/** Runs the preflight command in the conversation's project and reads its outcome. */
export async function runPreflight(
  command: string,
  projectPath: string,
  convId: string,
  onProgress: (text: string) => void,
  runner: ShellRunner = realShellRunner,
  pollMs = POLL_MS,
): Promise<PreflightOutcome> {
  if (!projectPath) return { backendBlock: "", preparedWorktree: null, references: [], progress: [], error: RUN_TEXTS.noProject, resumed: null };
  const budgetMs = PREFLIGHT_BUDGET_MS;
  const id = `kefix-preflight-${runner.uuid()}`;
  const live = followLive(runner, `bg-${id}`, onProgress, pollMs);
  let outcome: ToolOutcome;
  try {
    outcome = await runner.runBash(
      { id, name: "run_bash", input: { command, promote_on_timeout: true, timeout_ms: budgetMs, max_output_tokens: 25000 } },
      { projectPath, convId },
    );
  } catch (err) {
    live.stop();
    const message = errText(err);
    return outcomeOf(command, "", message, budgetMs);
  }
  live.stop();
  if (outcome.promotedToBg) {
    const jobId = outcome.bgId ?? `bg-${id}`;
    const { status } = await awaitBackground(runner, jobId, runner.now() + BACKGROUND_WAIT_MS, budgetMs, (t) => void onProgress(t));
    const output = jobText(status ?? {});
    if (status?.status !== "running" && status?.exit_code === 0) {
      onProgress(output);
      return outcomeOf(command, output, null, budgetMs);
    }
    const stillRunning = status?.status === "running";
    const error = stillRunning ? `timeout après ${BACKGROUND_WAIT_MS} ms` : `exit=${status?.exit_code ?? "?"}`;
    return outcomeOf(command, output, error, budgetMs, stillRunning);
  }
  onProgress(outcome.output);
  return outcomeOf(command, outcome.output, outcome.isError ? outcome.output : null, budgetMs);
}

export interface StepRunResult {
  ok: boolean;
  detached: boolean;
  output: string;
  elapsedMs: number;
}

/** An app-driven shell step with live output and an early stop; a time-out leaves the job running. */
export async function runBashWithProgress(
  a: {
    command: string;
    projectPath: string;
    convId: string;
    onProgress?: (text: string) => void;
    timeoutMs: number;
    stopWhen?: (output: string) => boolean;
  },
  runner: ShellRunner = realShellRunner,
  pollMs = POLL_MS,
): Promise<StepRunResult> {
  const started = runner.now();
  const id = `kefix-step-${runner.uuid()}`;
  const elapsed = () => runner.now() - started;
  let early: string | null = null;
  const watch = (text: string): boolean => {
    a.onProgress?.(text);
    if (a.stopWhen?.(text)) {
      early = text;
      return true;
    }
    return false;
  };
  const live = followLive(runner, `bg-${id}`, watch, pollMs);
  const call = runner
    .runBash({ id, name: "run_bash", input: { command: a.command, promote_on_timeout: true, timeout_ms: a.timeoutMs } }, { projectPath: a.projectPath, convId: a.convId })
    .then((o) => ({ o }), (err: unknown) => ({ err }));
  // The early stop wins over the call, which keeps running on its own.
  const first = await Promise.race([call, live.done.then(() => (early !== null ? ("early" as const) : null))]);
  if (first === "early" || (first === null && early !== null)) {
    live.stop();
    return { ok: true, detached: false, output: early ?? "", elapsedMs: elapsed() };
  }
  const settled = first ?? (await call);
  live.stop();
  if ("err" in settled) return { ok: false, detached: false, output: errText(settled.err), elapsedMs: elapsed() };
  const outcome = settled.o;
  if (!outcome.promotedToBg) {
    a.onProgress?.(outcome.output);
    const ok = !outcome.isError || (a.stopWhen?.(outcome.output) ?? false);
    return { ok, detached: false, output: outcome.output, elapsedMs: elapsed() };
  }
  const jobId = outcome.bgId ?? `bg-${id}`;
  const { status, stoppedEarly } = await awaitBackground(runner, jobId, started + a.timeoutMs, pollMs, watch);
  if (stoppedEarly !== null) return { ok: true, detached: false, output: stoppedEarly, elapsedMs: elapsed() };
  const output = status && status.status !== "running" ? jobText(status) : outcome.output;
  if (status?.status === "running") return { ok: false, detached: true, output, elapsedMs: elapsed() };
  const ok = status?.exit_code === 0 || (a.stopWhen?.(output) ?? false);
  return { ok, detached: false, output, elapsedMs: elapsed() };
}
