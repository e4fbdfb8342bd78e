// The single entry through which the loop runs a tool call: guards, routing to the executor
// that owns the tool, exceptions and failures turned into results, output budget, time limits.
import { invoke } from "$lib/bridge";
import { recordPageParkEvent } from "$lib/diagnostics";
import { loadPart } from "$lib/ui";
import { applyOutputBudget, isDocumentRead, isDroppedFile, isGrantedToConversation, TOOL_REJECTED_RESULT, type ApprovalDecision } from "$features/agent-guards";
import { failure, type ExecutorArgs, type LoopToolCall, type ToolContext, type ToolExecutor, type ToolOutcome } from "./types";
import { reportToolFailure } from "./toolFailureReport";
import { clampToProject, resolveToolPath, stripExtendedPrefix, toolWorkingFolder } from "./toolPaths";
import { runBashCwdOf } from "./executors/shellFolder";
import { userDocumentFolders } from "./executors/userFolders";
import { workflowToolRefusal } from "./executors/workflowTools";
import { chatPorts } from "$features/chat";
import {
  builtinsPart,
  NO_PROJECT_TEXT,
  projectRootOf,
  registeredExecutor,
  toolExecutorsInstalled,
  toolRanListeners,
  toolRefusals,
} from "./toolRegistry";
import { timeLimitText, ToolDispatchRefusal } from "./toolRefusal";
import { mainCheckoutWriteGuard, phaseWriteGuard, worktreeFirstGuard, type GuardFileRead, type PhaseGuardState } from "./writeGuards";
import { isForbiddenPath, readText } from "$features/project-context";


export const GUARD_UNCHECKED_TEXT =
  "🛑 Garde d'écriture injoignable : l'appel n'a pas pu être vérifié et personne n'a pu l'approuver. Réessaie plus tard.";

const PROJECTLESS = new Set([
  "ask_user", "search_conversations", "read_conversation", "rename_conversation", "session_state_read", "session_state_update",
  "session_state_clear", "schedule_wakeup", "bash_bg_status", "ke_fix_stop", "read_context_settings", "update_context_settings",
  "read_app_settings", "update_app_settings", "generate_image", "read_skill", "read_product_docs", "read_provider_quotas",
  "open_project", "open_settings", "connector", "calendar", "contacts", "notes", "query_data", "spawn_agent", "agent_send", "agent_status", "self_screenshot",
]);
const WRITE_GUARDED = new Set(["edit_file", "create_file", "create_zip", "write_file", "run_bash"]);
const PREFLIGHT_GUARDED = new Set(["read_file", "list_files", "search_files", "edit_file", "create_file"]);

interface PreflightTab {
  sessionState?: PhaseGuardState | null;
  agentMission?: unknown;
  managerLoopActive?: boolean;
  chirurgienModeActive?: boolean;
}

/** The tab's session state as the repair preflight reads it: none for app-driven runs and for agent, manager or surgeon tabs. */
function preflightSessionState(context: ToolContext): PreflightTab["sessionState"] {
  if (context.appDriven || !context.convId) return null;
  const tab = chatPorts.tabs.getStoreByConvId(context.convId) as PreflightTab | null | undefined;
  if (!tab || tab.agentMission != null || tab.managerLoopActive === true || tab.chirurgienModeActive === true) return null;
  return tab.sessionState ?? null;
}

/** The repair workflow's availability, read from the same session state as the preflight. */
export const workflowRefusalFor = (name: string, context: ToolContext): string | null =>
  workflowToolRefusal(name, preflightSessionState(context)?.phase);

// Executors other features registered; a registered name takes the place of a built-in one.
export { NO_PROJECT_TEXT, projectRootOf, stripExtendedPrefix };

function allowedWithoutProject(call: LoopToolCall, convId: string, userFolders: readonly string[]): boolean {
  if (PROJECTLESS.has(call.name)) return true;
  if (isDocumentRead(call, userFolders)) return true;
  if (call.name === "read_file" && typeof call.input.path === "string" && isDroppedFile(convId, call.input.path)) return true;
  if (call.name === "write_file") return projectlessWrite(call.input, convId, userFolders);
  return false;
}

// A write the no-project prompt offers: its source, if any, was dropped here or is a document, and
// every attachment was granted to this conversation.
function projectlessWrite(input: Record<string, unknown>, convId: string, userFolders: readonly string[]): boolean {
  const source = input.source;
  if (source !== undefined && source !== null && source !== "") {
    if (typeof source !== "string") return false;
    if (!isDroppedFile(convId, source) && !isDocumentRead({ name: "read_file", input: { path: source } }, userFolders)) return false;
  }
  const attachments = input.attachments;
  if (attachments === undefined || attachments === null) return true;
  if (!Array.isArray(attachments)) return false;
  return attachments.every((a) => typeof a === "string" && isGrantedToConversation(convId, a));
}

export function failureKindOf(tool: string, text: string): string {
  if (tool === "edit_file") {
    if (text.startsWith("path requis")) return "edit_file_path_missing";
    if (text.startsWith("old_str requis")) return "edit_file_old_str_missing";
    if (text.startsWith("fichier introuvable")) return "edit_file_target_not_found";
    if (text.includes("old_str introuvable")) return "edit_file_old_str_not_found";
    if (text.includes("old_str trouvé") && text.includes("fois dans")) return "edit_file_multiple_match";
  }
  if (tool === "create_file") {
    if (text.startsWith("path requis")) return "create_file_path_missing";
    if (text.includes("déjà existant")) return "create_file_already_exists";
  }
  if (tool === "read_file" && text.includes("introuvable")) return "read_file_missing";
  if (tool === "run_bash") {
    if (text.startsWith("command requis")) return "run_bash_command_missing";
    if (text.includes("Prérequis machine manquant")) return "run_bash_bash_not_found";
    if (text.includes("exit=")) return "run_bash_nonzero_exit";
  }
  if (tool === "session_checkout") return "session_checkout_error";
  return "generic_error";
}

export const BASH_NOT_FOUND_TAIL =
  "Prérequis machine manquant : la commande elle-même n'est pas en cause — la réessayer à l'identique échouera tant que bash n'est pas installé.";

export function capabilityExplanation(path: string): string {
  return [
    "[Zentrova · refus de la table de capacités] Ce refus vient de la table statique des capacités du shell de l'application, pas de la sandbox.",
    `Path '${path}' hors scope déclaré dans capabilities/default.json.`,
    "Le mode Bash hors sandbox (Settings > « Bash hors sandbox ») et /trust on ne couvrent pas ces restrictions de fichiers : ils ne s'appliquent qu'à run_bash.",
    "Options :",
    "(a) Si workflow légitime → ajouter un scope explicite dans capabilities/default.json puis rebuild.",
    `(b) Fallback ponctuel : run_bash cat '${path}' (sortie sandbox potentiellement requise).`,
    "Voir la section « read_file/edit_file ne passent pas par sandbox » de la documentation des outils.",
    "",
  ].join("\n").trimEnd();
}

export function mapToolException(err: unknown): { outcome: ToolOutcome; kind: string } {
  const message = err instanceof Error ? err.message : String(err);
  const notFound = /bash_not_found: ([\s\S]*)/.exec(message);
  if (notFound) return { outcome: failure(`${notFound[1]}\n\n${BASH_NOT_FOUND_TAIL}`), kind: "run_bash_bash_not_found" };
  if (/L'utilisateur a refusé/i.test(message)) return { outcome: failure(message), kind: "path_consent_denied" };
  const forbidden = /forbidden path: (\S+)/.exec(message);
  if (forbidden) return { outcome: failure(capabilityExplanation(forbidden[1]!)), kind: "path_forbidden_capabilities" };
  return { outcome: failure(message), kind: "exception" };
}


const GUARD_PREPARATION_MS = 30_000;

/** The way back to a fix's own worktree, after a write into the main checkout was refused. */
export const reworkLines = (id8: string): string =>
  [
    `♻️ Modifier le fix ${id8} : jamais dans le checkout principal (\`main\`). Reprendre d'abord SON worktree, sans demander :`,
    `   python3 scripts/ke-fix-park-ready.py ${id8} --unpark --rework`,
    "   — worktree encore là : rendu tel quel ; fix garé ou branche sans worktree : recréé ; aucune branche : chantier créé. Rejouable.",
    "   Le chemin est dans la ligne `::ke-fix-unpark::` (champ `worktree`) : `cd` dedans, puis écrire sous ce chemin.",
  ].join("\n");

const UNREADABLE = /forbidden path|permission denied|os error 13|EACCES|not allowed/i;

/** The phase guard's reads of the project's files; a shell command waits for them within its preparation bound. */
function guardFileReader(projectPath: string, boundMs: number | null): GuardFileRead {
  return async (path) => {
    const read = readText(projectPath, path).then(
      (body): string => body,
      (err: unknown): "absent" | "unknown" => (isForbiddenPath(err) || UNREADABLE.test(err instanceof Error ? err.message : String(err)) ? "unknown" : "absent"),
    );
    if (boundMs === null) return read;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<"unknown">((resolve) => (timer = setTimeout(() => resolve("unknown"), boundMs)));
    return Promise.race([read, late]).finally(() => clearTimeout(timer));
  };
}

type GuardAnswer = { decision?: string; reason?: string } | null;

async function worktreeGuard(call: LoopToolCall, context: ToolContext, root: string): Promise<ToolOutcome | null> {
  try {
    const asked = invoke<GuardAnswer>("worktree_guard_decide", {
      args: {
        tool: call.name,
        path: typeof call.input.path === "string" ? call.input.path : null,
        command: typeof call.input.command === "string" ? call.input.command : null,
        cwd: root,
        conv_id: context.convId,
      },
    });
    let decision: GuardAnswer;
    if (call.name === "run_bash") {
      // A shell command waits at most this long for its guard before the turn moves on.
      const started = Date.now();
      let timer: ReturnType<typeof setTimeout> | undefined;
      const late = new Promise<"late">((resolve) => (timer = setTimeout(() => resolve("late"), GUARD_PREPARATION_MS)));
      const first = await Promise.race([asked, late]).finally(() => clearTimeout(timer));
      if (first === "late") {
        recordPageParkEvent("tool_exec_timeout", {
          tool: "run_bash",
          phase: "preparation",
          timeout_ms: GUARD_PREPARATION_MS,
          elapsed_ms: Date.now() - started,
          started_at: new Date(started).toISOString(),
        });
        return failure(timeLimitText("run_bash", GUARD_PREPARATION_MS / 1000));
      }
      decision = first;
    } else decision = await asked;
    if (decision?.decision === "deny") {
      const base = decision.reason || "🛑 Écriture dans le checkout principal refusée (worktree_write_guard).";
      const state = preflightSessionState(context) as { id8?: unknown } | null;
      const fix = typeof state?.id8 === "string" ? state.id8.trim() : "";
      return failure(fix ? `${base}\n\n${reworkLines(fix)}` : base, { guardRefused: true });
    }
    if (decision?.decision === "bypass") console.info("[worktree_write_guard]", decision.reason ?? "");
  } catch (err) {
    // An unchecked write still needs a human: the user's own approval of this call, or a fresh one.
    console.warn("[worktree_write_guard] invoke échoué, approbation requise:", err);
    if (context.approvedByUser) return null;
    if (!context.askApproval) return failure(GUARD_UNCHECKED_TEXT, { guardRefused: true });
    const decision = await context.askApproval(call);
    if (decision === "reject") return failure(TOOL_REJECTED_RESULT);
    if (typeof decision === "object") return failure(decision.error);
  }
  return null;
}

export async function executeTool(call: LoopToolCall, context: ToolContext): Promise<ToolOutcome> {
  const finalize = (outcome: ToolOutcome, kind?: string, errorClass?: string): ToolOutcome => {
    if (outcome.isError)
      void reportToolFailure({
        tool: call.name,
        kind: kind ?? failureKindOf(call.name, outcome.output),
        text: outcome.output,
        errorClass,
        input: call.input,
        model: context.model,
        convId: context.convId,
      });
    return applyOutputBudget(outcome, call);
  };
  for (const check of toolRefusals()) {
    const refused = check(call, context);
    if (refused) return finalize(failure(refused));
  }
  const unavailable = workflowRefusalFor(call.name, context);
  if (unavailable) return finalize(failure(unavailable, { stopOftenRecoverable: true }));
  const projectPath = context.projectPath;
  if (!projectPath && !allowedWithoutProject(call, context.convId, await userDocumentFolders())) return finalize(failure(NO_PROJECT_TEXT), "no_project");
  const root = projectRootOf(context);
  if (projectPath && PREFLIGHT_GUARDED.has(call.name)) {
    const refusal = worktreeFirstGuard({
      toolName: call.name,
      input: call.input,
      projectPath,
      sessionState: preflightSessionState(context),
      runBashCwd: context.runBashCwd ?? runBashCwdOf(context.convId),
    });
    if (refusal) return finalize(failure(refusal));
  }
  const target = typeof call.input.path === "string" ? call.input.path.trim() : "";
  if (projectPath && WRITE_GUARDED.has(call.name) && target) {
    // The page's own main-checkout refusal speaks before the back end's guard.
    const refusal = mainCheckoutWriteGuard({
      toolName: call.name,
      resolvedPath: await resolveToolPath(target, root),
      runBashCwd: context.runBashCwd ?? runBashCwdOf(context.convId),
    });
    if (refusal) return finalize(failure(refusal));
  }
  if (projectPath && WRITE_GUARDED.has(call.name)) {
    const refused = await phaseWriteGuard({
      toolName: call.name,
      input: call.input,
      sessionState: preflightSessionState(context),
      projectPath,
      read: guardFileReader(projectPath, call.name === "run_bash" ? GUARD_PREPARATION_MS : null),
    });
    if (refused) return finalize(failure(refused, { stopOftenRecoverable: true }));
  }
  if (projectPath && WRITE_GUARDED.has(call.name)) {
    const refusal = await worktreeGuard(call, context, root);
    if (refusal) return finalize(refusal);
  }
  let executor = registeredExecutor(call.name);
  if (!executor)
    try {
      executor = (await loadPart(builtinsPart)).builtinExecutors.get(call.name);
    } catch (err) {
      return finalize(failure(err instanceof Error ? err.message : String(err)), "tool_chunk_unavailable");
    }
  if (!executor) {
    await toolExecutorsInstalled();
    executor = registeredExecutor(call.name);
  }
  if (!executor) return finalize(failure(`Tool inconnu : ${call.name}`), "tool_unknown");
  try {
    const outcome = await executor({ call, input: call.input, projectPath, root, context });
    for (const listener of toolRanListeners())
      try {
        listener(call, outcome);
      } catch (err) {
        console.warn("[dispatcher] tool listener failed:", err);
      }
    return finalize(outcome);
  } catch (err) {
    if (err instanceof ToolDispatchRefusal) throw err;
    const { outcome, kind } = mapToolException(err);
    return finalize(outcome, kind, err instanceof Error ? err.constructor.name : typeof err);
  }
}

export const TOOL_TIME_LIMITS_S: Record<string, number> = {
  session_state_read: 30, session_state_update: 30, session_state_clear: 30, plan_select: 30, plan_step_done: 30,
  bash_bg_status: 30, tasklist_propose: 30, tasklist_check: 30, tasklist_add: 30, tasklist_note: 30,
  list_files: 60, peek: 60, search_conversations: 60, read_conversation: 60, search_files: 90, dbexplore: 90,
};


/** The loop's way in: the tool's time limit, and the dispatcher's own refusal as a failure. */
export async function executeToolWithTimeLimit(call: LoopToolCall, context: ToolContext): Promise<ToolOutcome> {
  const seconds = TOOL_TIME_LIMITS_S[call.name];
  const run = executeTool(call, context).catch((err: unknown) => {
    if (err instanceof ToolDispatchRefusal) return failure(err.message);
    throw err;
  });
  if (!seconds) return run;
  const started = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<ToolOutcome>((resolve) => {
    timer = setTimeout(() => {
      recordPageParkEvent("tool_exec_timeout", {
        tool: call.name,
        timeout_ms: seconds * 1000,
        elapsed_ms: Date.now() - started,
        started_at: new Date(started).toISOString(),
      });
      resolve(failure(timeLimitText(call.name, seconds)));
    }, seconds * 1000);
  });
  try {
    return await Promise.race([run, limit]);
  } finally {
    clearTimeout(timer);
  }
}
