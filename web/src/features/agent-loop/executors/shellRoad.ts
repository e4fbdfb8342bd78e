// The road of every agent shell command to the back end: the unsafe-bash switch, the resource
// guard's rewrite, the reply time-out, and the "run_bash_outcome" record of each run.
import { invoke } from "$lib/bridge";
import { anonymizePath, anonymousPathTag, recordPageParkEvent, redactText } from "$lib/diagnostics";
import { sha256Hex } from "$lib/sha256";
import type { SandboxBlock } from "$features/agent-guards";
import { takeExecutedCommand } from "../shellGuardLines";

// --- unsafe-bash switch ----------------------------------------------------------------------

export const unsafeBashState: { enabled: boolean; loaded: boolean } = { enabled: false, loaded: false };

/** A failed read counts as off. */
export async function refreshUnsafeBash(): Promise<boolean> {
  let value = false;
  try {
    value = (await invoke<boolean>("unsafe_bash_get_enabled")) === true;
  } catch {
    value = false;
  }
  unsafeBashState.enabled = value;
  unsafeBashState.loaded = true;
  return value;
}

/** A failure reaches the caller and leaves the state as it was. */
export async function setUnsafeBash(enabled: boolean): Promise<void> {
  await invoke("unsafe_bash_set_enabled", { enabled });
  unsafeBashState.enabled = enabled;
}

// --- reply time-out ------------------------------------------------------------------------

const BACKEND_MAX_MS = 120_000;
const BACKEND_DEFAULT_MS = 30_000;
const REPLY_GRACE_MS = 30_000;

export function shellReplyTimeoutMs(timeoutMs: unknown): number {
  const asked = typeof timeoutMs === "number" && Number.isFinite(timeoutMs) && timeoutMs >= 0 ? Math.min(timeoutMs, BACKEND_MAX_MS) : BACKEND_DEFAULT_MS;
  return asked + REPLY_GRACE_MS;
}

export const replyTimeoutText = (name: string, ms: number): string =>
  `Retour IPC « ${name} » absent après ${Number((ms / 1000).toFixed(3))} s. La commande a pu démarrer et peut continuer côté natif. Aucune relance automatique. Ne rejouez pas une écriture : vérifiez d’abord le statut du job et ses effets avant toute nouvelle exécution.`;

/** One back-end call raced against the shell reply time-out; the call itself is never cancelled. */
export async function invokeWithReplyTimeout<T>(name: string, payload: Record<string, unknown>, timeoutMs: unknown): Promise<T> {
  const limit = shellReplyTimeoutMs(timeoutMs);
  const started = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      recordPageParkEvent("tool_exec_timeout", {
        tool: "run_bash",
        phase: name,
        timeout_ms: limit,
        started_at: new Date(started).toISOString(),
        elapsed_ms: Math.max(0, Date.now() - started),
      });
      reject(new Error(replyTimeoutText(name, limit)));
    }, limit);
  });
  try {
    return await Promise.race([invoke<T>(name, payload), expired]);
  } finally {
    clearTimeout(timer);
  }
}

// --- outcome records -----------------------------------------------------------------------

export interface ShellCallContext {
  command: string;
  convId: string | null;
  toolCallId: string | null;
  path: "sandbox" | "no_sandbox" | "background";
  projectPath: string;
  cwd?: string | null;
  executedCommand?: string;
  outcome?: string;
}

export interface ShellRunResult {
  stdout?: string | null;
  stderr?: string | null;
  exit_code?: number | null;
  sandbox_used?: boolean;
  sandbox_blocked?: SandboxBlock | null;
  cwd?: string | null;
}

const OUTPUT_SIGNALS: ReadonlyArray<[string, readonly string[]]> = [
  ["eperm", ["operation not permitted"]],
  ["errno1", ["errno 1", "errno: 1", "permissionerror(1"]],
  ["permission_denied", ["permission denied"]],
  ["sandbox_exec", ["sandbox-exec"]],
  ["urlopen", ["urlopen error"]],
  ["new_connection_error", ["newconnectionerror"]],
  ["connect_error", ["connecterror", "cannot connect to host"]],
  ["failed_to_connect", ["failed to connect"]],
  ["connection_refused", ["connection refused"]],
  ["network_unreachable", ["network is unreachable"]],
  ["dns", ["could not resolve host", "couldn't resolve host", "name or service not known", "nodename nor servname provided"]],
];

export function outputSignals(text: string | null | undefined): string[] {
  const lower = (text ?? "").toLowerCase();
  return OUTPUT_SIGNALS.filter(([, phrases]) => phrases.some((p) => lower.includes(p))).map(([name]) => name);
}

export interface RecentRun {
  ts: number;
  tool_call_id: string | null;
  path: string;
  command: string;
  stdout_head: string;
  stderr_head: string;
}

const RECENT_MAX = 40;
const HEAD_MAX = 600;
const recentRuns: RecentRun[] = [];
const head = (text: string | null | undefined): string => {
  const t = redactText(text ?? "");
  return t.length > HEAD_MAX ? `${t.slice(0, HEAD_MAX)}…` : t;
};

function rememberRun(ctx: ShellCallContext, stdout: string | null | undefined, stderr: string | null | undefined): void {
  recentRuns.push({ ts: Date.now(), tool_call_id: ctx.toolCallId, path: head(ctx.path), command: head(ctx.command), stdout_head: head(stdout), stderr_head: head(stderr) });
  while (recentRuns.length > RECENT_MAX) recentRuns.shift();
}

export const getRecentRuns = (): RecentRun[] => recentRuns.map((r) => ({ ...r }));

let activeProject: () => string | null = () => null;
export function setActiveProjectGetter(getter: () => string | null): void {
  activeProject = getter;
}

const commandHash = (ctx: ShellCallContext): string =>
  sha256Hex(ctx.executedCommand ?? takeExecutedCommand(ctx.toolCallId, ctx.command)).slice(0, 16);

function placeFields(ctx: ShellCallContext, cwdEnd: string | null | undefined): Record<string, unknown> {
  try {
    const active = activeProject();
    const project = ctx.projectPath || null;
    return {
      project: project ? anonymousPathTag(project) : null,
      active_project: active ? anonymousPathTag(active) : null,
      cwd_start: ctx.cwd ? anonymizePath(ctx.cwd, project) : null,
      cwd_end: cwdEnd ? anonymizePath(cwdEnd, project) : null,
    };
  } catch {
    return {};
  }
}

export function reportRunOutcome(result: ShellRunResult, ctx: ShellCallContext): void {
  try {
    const blocked = result.sandbox_blocked ?? null;
    recordPageParkEvent("run_bash_outcome", {
      outcome: ctx.outcome ?? (result.exit_code === -1 ? "killed" : "exited"),
      conv_id: ctx.convId,
      tool_call_id: ctx.toolCallId ?? null,
      command_sha256_16: commandHash(ctx),
      path: ctx.path,
      sandbox: result.sandbox_used === true,
      exit_code: result.exit_code ?? null,
      classified: ctx.path === "background" ? null : blocked != null,
      blocked_kind: blocked?.kind ?? null,
      stdout_bytes: (result.stdout ?? "").length,
      stderr_bytes: (result.stderr ?? "").length,
      stdout_signals: outputSignals(result.stdout),
      stderr_signals: outputSignals(result.stderr),
      ...placeFields(ctx, result.cwd),
    });
    rememberRun(ctx, result.stdout, result.stderr);
  } catch {
    /* a record never breaks a run */
  }
}

export function errorKindOf(message: string): string {
  const m = message.toLowerCase();
  if (m.includes("timeout")) return "timeout";
  if (m.startsWith("unsafe_disabled")) return "unsafe_disabled";
  if (m.includes("bash_not_found")) return "bash_not_found";
  if (m.includes("nonce") || m.includes("consent")) return "consent";
  if (m.includes("spawn")) return "spawn";
  return "other";
}

export function reportRunError(error: unknown, ctx: ShellCallContext): void {
  try {
    const message = error instanceof Error ? error.message : String(error);
    const place = placeFields(ctx, null);
    recordPageParkEvent("run_bash_outcome", {
      outcome: "error",
      error_kind: errorKindOf(message),
      conv_id: ctx.convId,
      tool_call_id: ctx.toolCallId ?? null,
      command_sha256_16: commandHash(ctx),
      path: ctx.path,
      exit_code: null,
      classified: null,
      project: place.project ?? null,
      active_project: place.active_project ?? null,
      cwd_start: place.cwd_start ?? null,
      cwd_end: null,
    });
    rememberRun(ctx, "", "");
  } catch {
    /* a record never breaks a run */
  }
}

export function resetShellRoadForTests(): void {
  recentRuns.length = 0;
  unsafeBashState.enabled = false;
  unsafeBashState.loaded = false;
  activeProject = () => null;
}
