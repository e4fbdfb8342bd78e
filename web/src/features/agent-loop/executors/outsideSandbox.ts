// The commands that must run outside the sandbox go through the back end's bridges: `claude …`
// to the Claude Code bridge, `git push|pull|fetch` to the git-remote bridge. A disabled or
// missing bridge leaves the command to the sandbox; a refused one says so before the output.
// Runs outside the sandbox are reported in batches.
import { recordPageParkEvent } from "$lib/diagnostics";
import { reportRunOutcome, type ShellCallContext, type ShellRunResult } from "./shellRoad";
import { invokeShellCommand } from "./shellCall";

export interface RoutedRequest {
  command: string;
  project_path: string;
  cwd: string | null;
  timeout_ms: number | null;
  id: string | null;
  conv_id: string | null;
  promote_on_timeout: boolean;
  sandbox_network_classifier: boolean;
}

export type RouteContext = Omit<ShellCallContext, "path">;
export interface RoutingResult<T> {
  out?: T;
  note?: string;
}

interface Route {
  matches: RegExp;
  command: string;
  disabled: string;
  refused: string;
  note: (reason: string) => string;
}

const CLAUDE: Route = {
  matches: /^\s*claude(?:\s|$)/,
  command: "exec_claude_cli",
  disabled: "claude_cli_disabled",
  refused: "claude_cli_refused:",
  note: (reason) => `⛔ Claude Code hors sandbox refusé (${reason}). Commande exécutée dans la sandbox, où la session Claude est invisible.\n\n`,
};
const GIT_REMOTE: Route = {
  matches: /^\s*git\s+(?:push|pull|fetch)(?:\s|$)/,
  command: "exec_git_remote",
  disabled: "git_remote_disabled",
  refused: "git_remote_refused:",
  note: (reason) => `⛔ Git vers GitHub hors sandbox refusé (${reason}). Commande exécutée dans la sandbox, où GitHub est injoignable.\n\n`,
};

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

async function route<T extends ShellRunResult>(r: Route, request: RoutedRequest, ctx: RouteContext): Promise<RoutingResult<T>> {
  if (!r.matches.test(request.command)) return {};
  const callCtx: ShellCallContext = { ...ctx, path: "no_sandbox" };
  try {
    const out = await invokeShellCommand<T>(r.command, { args: { ...request } }, callCtx);
    reportRunOutcome(out, callCtx);
    return { out };
  } catch (err) {
    const text = errText(err);
    // Until the bridge exists, its "not found" answer reads as a disabled bridge.
    if (text.startsWith(r.disabled) || text === `Command ${r.command} not found`) return {};
    if (text.startsWith(r.refused)) return { note: r.note(text.slice(r.refused.length).trim()) };
    throw err;
  }
}

export async function routeOutsideSandbox<T extends ShellRunResult>(request: RoutedRequest, ctx: RouteContext): Promise<RoutingResult<T>> {
  const claude = await route<T>(CLAUDE, request, ctx);
  if (claude.out || claude.note) return claude;
  return route<T>(GIT_REMOTE, request, ctx);
}

export function prefixRoutingNote<O extends { output: string }>(outcome: O, note: string | undefined): O {
  return note ? { ...outcome, output: note + outcome.output } : outcome;
}

// --- batched report of unsandboxed runs --------------------------------------------------------

const BATCH_RUNS = 500;
const BATCH_MS = 3_600_000;
let runCount = 0;
let projects = new Set<string>();
let batchStart = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

export function recordUnsafeBashRun(projectPath: string): void {
  runCount += 1;
  projects.add(projectPath);
  if (runCount >= BATCH_RUNS) return flushUnsafeBashReport();
  if (timer == null) {
    batchStart = Date.now();
    timer = setTimeout(() => flushUnsafeBashReport(), BATCH_MS);
  }
}

export function flushUnsafeBashReport(): void {
  if (timer != null) clearTimeout(timer);
  timer = null;
  if (runCount === 0) return;
  const seconds = Math.max(1, Math.round((Date.now() - batchStart) / 1000));
  const message = `${runCount} exec sans sandbox en ${seconds}s — projets: ${[...projects].sort().join(", ")}`;
  recordPageParkEvent("error_checkpoint", { checkpoint: "unsafe_bash_exec", message });
  runCount = 0;
  projects = new Set();
}
