// run_bash, schedule_wakeup and dbexplore: which back-end shell command a call uses, the
// conversation's shell folder, and the answers the model reads.
import { invoke } from "$lib/bridge";
import { isPerfToggleOn } from "$lib/tuning";
import {
  resolveBackgroundFlags,
  wakeScheduler,
  UNSAFE_DISABLED_TEXT,
  type Wake,
} from "$features/agent-guards";
import { failure, type ToolOutcome } from "../types";
import { ToolDispatchRefusal, timeLimitText } from "../toolRefusal";
import type { ExecutorArgs } from "../types";
import { recordPageParkEvent } from "$lib/diagnostics";
import { runBashCwdOf, setRunBashCwd } from "./shellFolder";
import { clampToProject, toolWorkingFolder } from "../toolPaths";
import { refuseBroadGrep, wrapBackgroundCommand } from "../shellGuard";
import { invokeWithReplyTimeout, refreshUnsafeBash, reportRunOutcome, type ShellCallContext } from "./shellRoad";
import { invokeShellCommand } from "./shellCall";
import { bgJobs } from "./bgJobs";
import { armWakeOnDone } from "./wakeOnDone";
import { prefixRoutingNote, recordUnsafeBashRun, routeOutsideSandbox } from "./outsideSandbox";
import { resolveToolPath } from "../toolPaths";
import { withAdmissionFlag } from "../admission";
import { movedAnswer, resultAnswer, type BashResult } from "./shellAnswers";

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));


export const PREPARATION_LIMIT_MS = 30_000;

/** A preparation step of run_bash that overruns its 30 s is refused as a whole. */
export async function withinPreparationLimit<T>(step: Promise<T>): Promise<T> {
  const started = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      recordPageParkEvent("tool_exec_timeout", {
        tool: "run_bash",
        timeout_ms: PREPARATION_LIMIT_MS,
        elapsed_ms: Date.now() - started,
        started_at: new Date(started).toISOString(),
        phase: "preparation",
      });
      reject(new ToolDispatchRefusal(timeLimitText("run_bash", PREPARATION_LIMIT_MS / 1000)));
    }, PREPARATION_LIMIT_MS);
  });
  try {
    return await Promise.race([step, limit]);
  } finally {
    clearTimeout(timer);
  }
}

const NO_WAKE_TEXT =
  "\nℹ️ Aucun wake_on_done armé : l’agent ne sera PAS ré-engagé automatiquement. Il ne verra la sortie qu’au prochain message user ou via bash_bg_status.";

/** The unsafe-bash switch, read under the preparation watchdog. */
export const readUnsafeBashGuarded = (): Promise<boolean> => withinPreparationLimit(refreshUnsafeBash());

interface BackgroundStart {
  command: string;
  projectPath: string;
  cwd: string;
  convId: string;
  jobId: string;
  sandbox: boolean;
  wakeOnDone: boolean;
  reason: string;
  autoBackgrounded: boolean;
  autoWakeOnDone: boolean;
}

export async function startBackground(a: BackgroundStart): Promise<ToolOutcome> {
  const started = await invokeWithReplyTimeout<{ id: string; sandbox: boolean }>(
    "bash_bg_start",
    {
      args: {
        id: a.jobId,
        command: wrapBackgroundCommand(a.command),
        project_path: a.projectPath,
        cwd: a.cwd || a.projectPath,
        conv_id: a.convId,
        sandbox: a.sandbox,
      },
    },
    undefined,
  );
  const id = started?.id ?? a.jobId;
  // The back end may run the job outside the sandbox (no confinement on this kernel, the user's
  // switch): the readiness road follows the sandbox actually used, not the one asked for.
  const sandboxUsed = started?.sandbox ?? a.sandbox;
  bgJobs.startPolling();
  const wakeText = a.wakeOnDone
    ? await armWakeOnDone({
        command: a.command,
        cwd: a.cwd,
        projectPath: a.projectPath,
        convId: a.convId || null,
        wakeReason: a.reason,
        jobId: id,
        useSandbox: sandboxUsed,
        autoBackgrounded: a.autoBackgrounded,
        autoWakeOnDone: a.autoWakeOnDone,
      })
    : NO_WAKE_TEXT;
  const tag = sandboxUsed ? "[sandbox-exec]" : "[no sandbox]";
  return {
    output:
      `${tag} Started in background. bg_id=${id}\n` +
      `The command runs detached — the user keeps the chat free. Use bash_bg_status({id: "${id}"}) to check progress, or wait for the next user turn (background outputs are auto-injected).` +
      wakeText,
    isError: false,
  };
}

export async function runNoSandbox(
  a: { command: string; timeoutMs: number | null; nonce: string | null; cwd?: string | null; promote?: boolean },
  ctx: { projectPath: string; convId: string | null; callId: string | null },
): Promise<ToolOutcome> {
  const cwd = a.cwd || ctx.projectPath;
  const callCtx: ShellCallContext = { command: a.command, convId: ctx.convId, toolCallId: ctx.callId, path: "no_sandbox", projectPath: ctx.projectPath, cwd };
  let r: BashResult;
  try {
    r = await invokeShellCommand<BashResult>(
      "exec_bash_no_sandbox",
      {
        args: {
          command: a.command,
          project_path: ctx.projectPath,
          cwd,
          timeout_ms: a.timeoutMs,
          id: ctx.callId ? `bg-${ctx.callId}` : null,
          conv_id: ctx.convId,
          promote_on_timeout: a.promote === true,
          no_sandbox_nonce: a.nonce,
        },
      },
      callCtx,
    );
  } catch (err) {
    const text = errText(err);
    if (text.startsWith("unsafe_disabled")) return failure(UNSAFE_DISABLED_TEXT);
    throw err; // bash_not_found and the rest are mapped by the dispatcher
  }
  reportRunOutcome(r, callCtx);
  recordUnsafeBashRun(ctx.projectPath);
  if (ctx.convId) setRunBashCwd(ctx.convId, r.cwd);
  return r.promoted_to_bg ? movedAnswer(a.command, r) : resultAnswer(a.command, ctx.projectPath, r);
}

export async function runBash({ call, input, projectPath, context }: ExecutorArgs): Promise<ToolOutcome> {
  const given = typeof input.command === "string" ? input.command : "";
  if (!given.trim()) return failure("command requis");
  const command = withAdmissionFlag(given);
  const timeoutMs = typeof input.timeout_ms === "number" && Number.isFinite(input.timeout_ms) ? input.timeout_ms : null;
  const promote = input.promote_on_timeout === true;
  const givenReason = typeof input.reason === "string" ? input.reason.trim() : "";
  const reason = givenReason || `commande de fond terminée : ${command.slice(0, 60)}`;
  const flags = resolveBackgroundFlags(input);
  const convId = context.convId;
  // The shell starts where the conversation left it, kept inside the project.
  const cwd = clampToProject(toolWorkingFolder(runBashCwdOf(convId), projectPath), projectPath);
  const jobId = `bg-${call.id}`;
  const refusal = await refuseBroadGrep(command, projectPath, cwd);
  if (refusal) return failure(refusal, { guardRefused: true });
  const unsafe = await readUnsafeBashGuarded();

  if (flags.background)
    return startBackground({
      command,
      projectPath,
      cwd,
      convId,
      jobId,
      sandbox: !unsafe,
      wakeOnDone: flags.wakeOnDone,
      reason,
      autoBackgrounded: flags.autoBackgrounded,
      autoWakeOnDone: flags.autoWakeOnDone,
    });
  if (unsafe) return runNoSandbox({ command, timeoutMs, nonce: null, cwd, promote }, { projectPath, convId, callId: call.id });

  const request = {
    command,
    project_path: projectPath,
    cwd,
    timeout_ms: timeoutMs,
    id: jobId,
    conv_id: convId,
    promote_on_timeout: promote,
    sandbox_network_classifier: isPerfToggleOn("perf_sandbox_network_classifier"),
  };
  const base = { command, convId, toolCallId: call.id, projectPath, cwd };
  const routed = await routeOutsideSandbox<BashResult>(request, base);
  const callCtx: ShellCallContext = { ...base, path: routed.out ? "no_sandbox" : "sandbox" };
  let r: BashResult;
  if (routed.out) r = routed.out;
  else {
    r = await invokeShellCommand<BashResult>("exec_bash", { args: request }, callCtx);
    reportRunOutcome(r, callCtx);
  }
  setRunBashCwd(convId, r.cwd);
  if (r.promoted_to_bg) {
    bgJobs.startPolling();
    return prefixRoutingNote(movedAnswer(command, r), routed.note);
  }
  const outcome = prefixRoutingNote(resultAnswer(command, projectPath, r), routed.note);
  if (r.sandbox_blocked && !routed.out) {
    outcome.sandboxBlocked = r.sandbox_blocked;
    outcome.bashRetryArgs = { command, timeoutMs };
  }
  return outcome;
}

// --- schedule_wakeup ------------------------------------------------------------------------

const CLOSING = "Le tour va se terminer ; Zentrova sera ré-engagé automatiquement au déclenchement (le chat doit être idle — aucun tour en cours).";

const secondsUntil = (t: number | null): number => (t == null ? 0 : Math.max(0, Math.round((t - Date.now()) / 1000)));

function statusText(convId: string): string {
  const s = wakeScheduler();
  const pending = s.pendingFor(convId);
  const recent = s.recentFor(convId);
  const lines = ["État des réveils programmés pour cette conversation :"];
  if (!pending.length) lines.push("- pending : aucun réveil armé.");
  else {
    lines.push("- pending :");
    for (const w of pending)
      lines.push(
        `  - ${w.id} · ${w.kind}${w.jobId ? ` · job=${w.jobId}` : ""}${w.kind === "delay" && w.fireAt != null ? ` · ETA ~${secondsUntil(w.fireAt)}s` : ""} · ${w.reason}`,
      );
  }
  if (!recent.length) lines.push("- recent : aucun réveil déclenché/annulé récemment.");
  else {
    lines.push("- recent :");
    for (const w of recent)
      lines.push(
        `  - ${w.id} · ${w.status} · ${w.kind}${w.jobId ? ` · job=${w.jobId}` : ""} · il y a ~${Math.max(0, Math.round((Date.now() - w.completedAt) / 1000))}s · ${w.reason}`,
      );
  }
  return lines.join("\n");
}

function wakeReasonCheck(reason: string): string | null {
  if (!reason)
    return "schedule_wakeup : le champ `reason` est requis pour programmer un réveil. Utilise status:true pour consulter sans programmer.";
  return null;
}

export async function scheduleWakeup({ input, context }: ExecutorArgs): Promise<ToolOutcome> {
  const convId = context.convId;
  if (!convId) return failure("schedule_wakeup : aucune conversation active.");
  const s = wakeScheduler();
  if (input.status === true) return { output: statusText(convId), isError: false };
  const cancelToken = typeof input.cancel_token === "string" ? input.cancel_token.trim() : "";
  if (cancelToken) {
    const w = s.pendingFor(convId).find((p) => p.token === cancelToken);
    if (!w)
      return { output: `Annulation refusée : le jeton "${cancelToken}" ne correspond à aucun réveil armé de cette conversation.`, isError: false };
    s.cancel(w.id);
    return { output: `🗑️ Réveil annulé : « ${w.reason} » (jeton "${cancelToken}"). Plus aucun réveil armé désormais — rien ne te ré-engagera.`, isError: false };
  }
  if (input.cancel === true) {
    const w = s.pendingFor(convId)[0];
    if (!w) return { output: "Aucun réveil en attente à annuler pour cette conversation.", isError: false };
    return {
      output: `Annulation refusée : « ${w.reason} » est armé et te ré-engagera. Si tu n'attends plus rien, confirme en rappelant schedule_wakeup avec cancel_token:"${w.token}". ⚠️ Le réveil sera SUPPRIMÉ — ce qu'il surveillait ne sera plus surveillé, et rien ne te ré-engagera.`,
      isError: false,
    };
  }
  const reason = typeof input.reason === "string" ? input.reason.trim() : "";
  const refusal = wakeReasonCheck(reason);
  if (refusal) return failure(refusal);
  const delay = typeof input.delay_seconds === "number" && Number.isFinite(input.delay_seconds) && input.delay_seconds > 0 ? input.delay_seconds : null;
  const waitBg = input.wait_for_bg === true;
  if (!waitBg && delay == null) return failure("schedule_wakeup : fournis `delay_seconds` (> 0) et/ou `wait_for_bg: true`.");

  const lines: string[] = [];
  const overwrite = typeof input.overwrite === "string" ? input.overwrite.trim() : "";
  if (overwrite) {
    const res = s.resolveOverwrite(convId, overwrite);
    if (res.kind === "mismatch")
      return {
        output: `Écrasement refusé : overwrite:"${overwrite}" ne correspond à aucun réveil armé de cette conversation. Le réveil en place est « ${res.armed.reason} » (jeton "${res.armed.token}"). Il reste armé et te ré-engagera. Si tu veux vraiment le supprimer au profit du tien, rappelle schedule_wakeup avec overwrite:"${res.armed.token}".`,
        isError: false,
      };
    if (res.kind === "applied")
      lines.push(`🗑️ Réveil supprimé : « ${res.replaced.reason} » (jeton "${overwrite}") — il ne partira pas, et ce qu'il surveillait ne l'est plus.`);
    if (res.kind === "stale")
      lines.push(`⚠️ overwrite:"${overwrite}" n'a rien écrasé : aucun réveil n'était armé (déjà déclenché, ou jeton obsolète). Le nouveau réveil est armé normalement.`);
  }

  let created: Wake | { error: string };
  if (waitBg) {
    created = s.scheduleBgWait(convId, reason, null, delay);
    if ("error" in created) return { output: created.error, isError: false };
    let running = 0;
    try {
      const jobs = await invoke<Array<{ status?: string }>>("bash_bg_list");
      running = (jobs ?? []).filter((j) => j.status === "running").length;
    } catch {
      running = 0;
    }
    if (running > 0) {
      bgJobs.startPolling();
      lines.push(
        `✅ Nouveau réveil armé : « ${reason} » — à la fin des tâches de fond (${running} en cours)` +
          (delay != null ? ` (ou dans ~${secondsUntil(created.fireAt)}s au plus tard)` : "") +
          ".",
      );
    } else {
      s.notifyBgIdle();
      lines.push(
        `✅ Réveil « ${reason} » : aucune commande de fond en cours — déclenché dès la fin de ce tour` +
          (delay != null ? " (timeout annulé : condition bg déjà satisfaite)" : "") +
          ".",
      );
    }
  } else {
    created = s.scheduleDelay(convId, reason, delay!);
    if ("error" in created) return { output: created.error, isError: false };
    lines.push(`✅ Nouveau réveil armé : « ${reason} » — dans ~${secondsUntil(created.fireAt)}s.`);
  }
  lines.push(CLOSING);
  return { output: lines.join("\n"), isError: false };
}

// --- dbexplore ------------------------------------------------------------------------------

export async function dbexplore({ input, root }: ExecutorArgs): Promise<ToolOutcome> {
  const given = typeof input.db_path === "string" ? input.db_path.trim() : "";
  if (!given) return failure("db_path requis");
  const dbPath = await resolveToolPath(given, root);
  const val = (k: string) => (input[k] === undefined ? null : input[k]);
  try {
    const profile = await invoke("dbexplore_inspect", {
      args: { db_path: dbPath, sample_size: val("sample_size"), n_preview: val("n_preview"), top_uniques: val("top_uniques") },
    });
    return { output: typeof profile === "string" ? profile : JSON.stringify(profile, null, 2), isError: false };
  } catch (err) {
    return failure(errText(err));
  }
}
