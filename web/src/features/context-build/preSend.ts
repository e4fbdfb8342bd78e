// The application notes merged into the `<sys>` prefix of the last user message before every
// agent turn, in a fixed order: one-shot warnings, forwarded-command procedures, the previous
// stop reason, the session reminder, the no-project note and the skills catalogue.
import { isPerfToggleOn } from "$lib/tuning";
import { mainDirtyWarning } from "$features/agent-guards";
import { createErrorMessage, type TranscriptMessage } from "$features/chat";
import { memoryStatus } from "$features/project-context";
import { skillsCatalogueWithin } from "./firstTurn";
import { checkoutRegimeOf } from "./forwarded";
import { services } from "./services";
import { injectSessionReminder, runtimeStateOf, withSysPrefixOnLastUser } from "./sessionReminder";
import { HANDOVER_PROCEDURE, MEMORY_UNREADABLE_ERROR, NO_PROJECT_TEXT, PREVIOUS_STOP_SENTENCES, UNKNOWN_STOP_SENTENCE, welcomeMissionNote } from "./texts";
import type { CheckoutRegime, PreSendOptions, PreSendResult, TurnSendContext } from "./types";

const pad2 = (n: number) => String(n).padStart(2, "0");
export const localDate = (d: Date): string => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;

const wrapSys = (text: string) => (/^\s*<sys>[\s\S]*<\/sys>\s*$/i.test(text) ? text : `<sys>${text}</sys>`);

export function previousStopReasonNote(messages: readonly TranscriptMessage[]): string | null {
  let lastUser = messages.length;
  for (let i = messages.length - 1; i >= 0; i--)
    if (messages[i]!.type === "user") {
      lastUser = i;
      break;
    }
  // The turn's own placeholder follows the last user message; the previous reply comes before it.
  for (let i = lastUser - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (m.type !== "assistant") continue;
    const reason = typeof m.stopReason === "string" ? m.stopReason : "";
    if (!reason || reason === "completed") return null;
    return `Cause d’arrêt du tour assistant précédent : ${reason}. ${PREVIOUS_STOP_SENTENCES[reason] ?? UNKNOWN_STOP_SENTENCE}`;
  }
  return null;
}

const SKILLS_BLOCK = /<available_skills>[\s\S]*?<\/available_skills>/g;

/** The skills catalogue the model saw last: in the newest prefix that carries one, else the user context. */
function lastSkillsCatalogueSent(messages: readonly TranscriptMessage[], userContext: string): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const prefix = messages[i]!.systemTagPrefix;
    if (typeof prefix !== "string") continue;
    const found = prefix.match(SKILLS_BLOCK);
    if (found) return found.at(-1)!;
  }
  return userContext.match(SKILLS_BLOCK)?.at(-1) ?? null;
}

function replaceLastUserPrefix(messages: readonly TranscriptMessage[], prefix: string): TranscriptMessage[] {
  const next = [...messages];
  for (let i = next.length - 1; i >= 0; i--)
    if (next[i]!.type === "user") {
      next[i] = { ...next[i]!, systemTagPrefix: prefix };
      break;
    }
  return next;
}

export async function applyPreSendInjections(ctx: TurnSendContext, options: PreSendOptions): Promise<PreSendResult> {
  const store = ctx.store;
  const result: PreSendResult = { checkoutRegime: options.checkoutRegime ?? null, sessionReminderDoneAt: null, blocked: false };
  if (store.executionMode !== "agent") return result;
  const convId = store.convId;
  const append =
    ctx.appendSysPrefixToLastUser ??
    ((text: string) => {
      store.messages = withSysPrefixOnLastUser(store.messages, text);
    });

  if (ctx.pendingPlanReminder) {
    store.messages = replaceLastUserPrefix(store.messages, ctx.pendingPlanReminder);
    ctx.pendingPlanReminder = null;
  }
  const contextWarning = ctx.pendingContextWarningForLlm;
  ctx.pendingContextWarningForLlm = null;
  if (contextWarning?.convId === convId && contextWarning.text.trim()) append(wrapSys(contextWarning.text));

  const stopOftenError = ctx.pendingStopOftenErrorReminderForLlm;
  if (stopOftenError?.convId === convId) {
    append(stopOftenError.text);
    ctx.pendingStopOftenErrorReminderForLlm = null;
  }

  const pendingDirty = ctx.pendingMainDirtyWarningForLlm;
  ctx.pendingMainDirtyWarningForLlm = null;
  const dirtyFiles = pendingDirty?.convId === convId ? pendingDirty.files : (ctx.mainDirtyFilesByConv.get(convId) ?? []);
  const dirtyWarning = mainDirtyWarning(dirtyFiles);
  if (dirtyWarning) append(dirtyWarning);

  if (options.launchMode === "stop_often" || ctx.isStopOftenActive?.(convId)) {
    const reminder = services.stopOftenInitialReminder();
    if (reminder) append(reminder);
  }
  if (ctx.welcomeMissionPending && !options.checkoutForwarded) append(welcomeMissionNote);

  if (options.checkoutForwarded) {
    const regime: CheckoutRegime = result.checkoutRegime ?? (await checkoutRegimeOf(options.projectPath));
    result.checkoutRegime = regime;
    const procedure = services.checkoutProcedure(regime);
    if (procedure) append(wrapSys(procedure.replaceAll("{{TODAY}}", localDate(new Date()))));
    else console.warn("[chat] checkout procedure unavailable for regime", regime);
  }

  if (options.memoryForwarded) {
    const state = await memoryStatus(options.projectPath);
    if (state === "unavailable") {
      store.memoryTurnActive = false;
      const last = store.messages.at(-1);
      const rest = last && last.type === "assistant" && !last.content ? store.messages.slice(0, -1) : store.messages;
      store.messages = [...rest, createErrorMessage(MEMORY_UNREADABLE_ERROR)];
      store.abortController = null;
      store.chatState = "idle";
      result.blocked = true;
      return result;
    }
    const procedure = services.memoryProcedure(state);
    if (procedure) append(wrapSys(procedure.replaceAll("{{TODAY}}", localDate(new Date()))));
    else console.warn("[chat] memory procedure unavailable for state", state);
  }

  if (options.handoverForwarded) append(HANDOVER_PROCEDURE);

  const stopNote = previousStopReasonNote(store.messages);
  if (stopNote) append(stopNote);
  await injectSessionReminder({
    messages: store.messages,
    convId,
    sessionState: store.sessionState,
    // The main-dirty warning went in above; the reminder would only repeat it.
    dirtyFiles: dirtyWarning ? [] : dirtyFiles,
    workingFolder: store.runBashCwd,
    runtime: runtimeStateOf(store),
    projectPath: options.projectPath,
    append,
  });
  result.sessionReminderDoneAt = Date.now();

  if (!options.projectPath && !ctx.noProjectReminderShownByConv.has(convId)) {
    append(NO_PROJECT_TEXT);
    ctx.noProjectReminderShownByConv.add(convId);
  }

  if (isPerfToggleOn("perf_model_skills_catalog")) {
    const skills = await skillsCatalogueWithin(options.projectPath, 0);
    if (skills && skills !== lastSkillsCatalogueSent(store.messages, store.userContext)) append(skills);
  }
  return result;
}
