// When the model stops without a tool: stay silent (with the reason the loop records) or nudge
// it with the reminder of the conversation's working mode.
import { keAutoStopReminder, type KeAutoSnapshot } from "$features/ke-auto";
import { memoryProcedureState, type MemoryProcedureState } from "./memoryProcedure";
import { composeStopNudge, lastUserIndex, messageText, type GuardMessage, type NudgeLevel, type SessionStateDoc } from "./agentGuards";

export { memoryProcedureState, MEMORY_UNSETTLED_WARNING, type MemoryProcedureState } from "./memoryProcedure";

export interface StopReminderInput {
  nudgeCount: number;
  maxStopNudges: number;
  lastText: string;
  sawToolCall: boolean;
  autoNudge: boolean;
  welcomeMissionPending: boolean;
  welcomeArtifactWritten: boolean;
  welcomeMissionDeclared: boolean;
  handoverToolCalled: boolean;
  wakePendingSoon: boolean;
  handoverInFlight: boolean;
  autoHandoffBootstrapActive: boolean;
  loopBudgetAffordable: boolean;
  /** The sub-agent's mission; its reminder comes from the sub-agent module. */
  agentMission: { reminder: (input: StopReminderInput) => string | null } | null;
  managerLoopActive: boolean;
  chirurgienModeActive: boolean;
  keFixExecutor: boolean;
  sessionState: SessionStateDoc | null;
  keAutoActive: boolean;
  keAutoSnapshot: unknown;
  memoryTurnActive: boolean;
  memoryMessages: readonly GuardMessage[];
  now: Date;
  /** The repair workflow's own reminder, when that workflow is present. */
  keFixReminder?: (args: {
    sessionState: SessionStateDoc | null;
    keFixExecutor: boolean;
    now: Date;
    nudgeCount: number;
    maxStopNudges: number;
    keAutoActive: boolean;
    sawToolCall: boolean;
    keAutoSnapshot: unknown;
  }) => string | null;
}

export type StopSuppression =
  | "auto_nudge_off"
  | "handover_tool_called"
  | "wake_pending_soon"
  | "handover_in_flight"
  | "handoff_bootstrap"
  | "loop_budget_exhausted"
  | "agent_report_rendered"
  | "chirurgien_settled"
  | "ke_fix_gate_or_terminal"
  | "ke_auto_settled"
  | "memory_settled"
  | "no_loop_mode";

export type StopDecision = { reminder: string; suppression: null } | { reminder: null; suppression: StopSuppression };

export const WELCOME_MISSION_REMINDER =
  "<sys>Étape de découverte encore ouverte : l'artefact demandé a bien été écrit, mais tu n'as pas appelé welcome_mission_done. Appelle maintenant welcome_mission_done, sans argument. N'ajoute aucun texte : tu as déjà répondu à la personne, la redire ferait doublon. N'effectue aucun autre travail.</sys>";

const remind = (reminder: string): StopDecision => ({ reminder, suppression: null });
const silent = (suppression: StopSuppression): StopDecision => ({ reminder: null, suppression });

export function decideStopReminder(input: StopReminderInput): StopDecision {
  if (!input.autoNudge) return silent("auto_nudge_off");
  if (input.welcomeMissionPending && input.welcomeArtifactWritten && !input.welcomeMissionDeclared) return remind(WELCOME_MISSION_REMINDER);
  if (input.handoverToolCalled) return silent("handover_tool_called");
  if (input.wakePendingSoon) return silent("wake_pending_soon");
  if (input.handoverInFlight) return silent("handover_in_flight");
  if (input.autoHandoffBootstrapActive && !input.keFixExecutor) return silent("handoff_bootstrap");
  if (!input.loopBudgetAffordable) return silent("loop_budget_exhausted");
  if (input.agentMission) {
    const text = input.agentMission.reminder(input);
    return text ? remind(text) : silent("agent_report_rendered");
  }
  if (input.managerLoopActive) return remind(managerReminder(input));
  if (input.chirurgienModeActive) {
    if (chirurgienSettled(input)) return silent("chirurgien_settled");
    return remind(chirurgienReminder(input));
  }
  const keFix = input.keFixReminder?.({
    sessionState: input.sessionState,
    keFixExecutor: input.keFixExecutor,
    now: input.now,
    nudgeCount: input.nudgeCount,
    maxStopNudges: input.maxStopNudges,
    keAutoActive: input.keAutoActive,
    sawToolCall: input.sawToolCall,
    keAutoSnapshot: input.keAutoSnapshot,
  });
  if (keFix) return remind(keFix);
  if (input.keFixExecutor && input.sessionState?.phase) return silent("ke_fix_gate_or_terminal");
  if (input.keAutoActive) {
    const text = keAutoStopReminder({ ...input, keAutoSnapshot: input.keAutoSnapshot as KeAutoSnapshot | null }, input.now);
    return text ? remind(text) : silent("ke_auto_settled");
  }
  if (input.memoryTurnActive) {
    const text = memoryReminder(input.memoryMessages, input.nudgeCount);
    return text ? remind(text) : silent("memory_settled");
  }
  return silent("no_loop_mode");
}

// --- manager ----------------------------------------------------------------------------------

export function managerObjectiveBlock(ss: SessionStateDoc | null): string {
  const objectives: string[] = [];
  for (const t of ss?.todo ?? []) {
    if (t.done || typeof t.text !== "string") continue;
    if (t.text.startsWith("[OBJ-D]")) objectives.push(`  · [DURABLE] ${t.text.slice(7).trim()}`);
    else if (t.text.startsWith("[OBJ-P]")) objectives.push(`  · [PONCTUEL] ${t.text.slice(7).trim()}`);
  }
  const sessions: string[] = [];
  for (const r of ss?.references ?? []) {
    if (typeof r.path !== "string" || !r.path.startsWith("conv:")) continue;
    const id = r.path.slice(5);
    const note = typeof r.note === "string" ? r.note : "";
    const cut = note.indexOf(" — ");
    const title = (cut >= 0 ? note.slice(0, cut) : note).trim();
    const rest = cut >= 0 ? note.slice(cut + 3).trim() : "";
    sessions.push(`  · ${title || "(sans titre)"} · conv_id=${id}` + (rest ? ` · ${rest}` : ""));
  }
  if (!objectives.length && !sessions.length)
    return (
      "📌 Aucun objectif dans ton session_state : la donnée manque, et un rappel sans objectif te laisse repartir à l'aveugle.\n" +
      "Pose-le MAINTENANT (même tour) : `session_state_update` op `add_todo`, text `[OBJ-P] <objectif précis>` ou `[OBJ-D] <régime durable>`."
    );
  return [
    "📌 Ce que tu poursuis (relu de ton session_state) :",
    ...(objectives.length ? objectives : ["  · (aucun objectif posé — pose-le avant de continuer)"]),
    "🎯 Sessions que tu manges (titre · conv_id) :",
    ...(sessions.length ? sessions : ["🎯 Aucune session managée enregistrée — inscris chaque session ouverte (titre + conv_id)."]),
  ].join("\n");
}

const MANAGER_EXITS = [
  "`schedule_wakeup` réellement APPELÉ — et son retour LU : tant que tu n’as pas vu le tool_result, rien n’est armé ;",
  "ou `ask_user` si la décision t’appartient plus ;",
  "ou l’arrêt explicitement demandé par l’utilisateur.",
].join("\n  · ");

function managerBody(level: NudgeLevel, n: number, safety: string, input: StopReminderInput): string {
  const O = managerObjectiveBlock(input.sessionState);
  const S = input.sawToolCall
    ? "Tu as bien travaillé ce tour — puis tu l’as clos sur de la prose, sans armer la suite."
    : "Ce tour n’a rien produit : ni action outillée, ni réveil armé.";
  if (level === "brief")
    return [
      "Rappel manager — ton tour s’est terminé sans que la ronde suivante existe. " + S,
      O,
      "🛑 Un tour de manager ne se clôt JAMAIS sans `schedule_wakeup` RÉELLEMENT APPELÉ et son retour LU : « ronde suivante armée » n’arme rien, c’est une phrase.",
      "🛑 Cela vaut AUSSI quand le tour se termine en réponse à un message utilisateur : répondre ne règle pas la continuité, elle se réarme dans le MÊME tour.",
      "Tes sorties :",
      "  · " + MANAGER_EXITS,
    ].join("\n");
  if (level === "cours")
    return [
      `Rappel manager n°${n} — 2ᵉ tour d’affilée sans ronde suivante.`,
      O,
      "Le problème n’est pas ce que tu as compris de ta mission : c’est qu’aucun mécanisme ne te ré-engagera. Personne ne te parlera, et rien n’est programmé — la supervision s’arrête ici, en silence, jusqu’à ce qu’un humain s’en aperçoive.",
      "Une ANNONCE n’est pas un armement. Écrire « prochaine ronde dans 10 min » ne crée aucun réveil ; seul l’appel du tool en crée un, et seul son tool_result le prouve.",
      "⚠️ Un réveil DÉCLENCHÉ n’est pas une notification à commenter : c’est une RONDE COMPLÈTE à jouer dans le MÊME tour (lecture d’état réelle + relance/délégation si due), et ce tour se conclut par son propre réarmement. Un réveil reçu et non exploité vaut un réveil perdu.",
      "Choisis UNE sortie :",
      "  · " + MANAGER_EXITS + safety,
    ].join("\n");
  return [
    `Rappel manager n°${n} — toujours aucune ronde suivante armée.`,
    O,
    "Les sorties t’ont été données et tu n’en as pris aucune : tu as encore répondu du texte. Le manque n’est pas l’information, c’est l’appel d’outil.",
    "Ta prochaine réponse en contient un — `schedule_wakeup`, ou `ask_user`. Sans ça, tu reviendras ici à l’identique." + safety,
  ].join("\n");
}

export function managerReminder(input: StopReminderInput): string {
  return composeStopNudge((level, n, safety) => managerBody(level, n, safety, input), input.now, input.nudgeCount, input.maxStopNudges);
}

// --- chirurgien -------------------------------------------------------------------------------

function chirurgienSettled(input: StopReminderInput): boolean {
  if (input.sessionState?.done_title) return true;
  const start = lastUserIndex(input.memoryMessages) + 1;
  return input.memoryMessages.slice(start).some((m) => messageText(m).includes("Rappel chirurgien"));
}

const CHIRURGIEN_EXITS = [
  "`schedule_wakeup` réellement APPELÉ (retour lu) si une tâche reste ouverte : tir en cours, analyse, étape suivante ;",
  "ou `ask_user` seulement pour : valider une gate de merge, un geste irréversible (push, suppression), ou lancer un nouveau tir (il exige le GO du manager, jamais de l’utilisateur) — continuer, enquêter, analyser ou proposer ne se demandent jamais ;",
  "ou, si aucune tâche n’est ouverte (tir analysé, proposition rendue) : t’arrêter simplement — les tirs sont ponctuels, lancés sur GO du manager.",
].join("\n  · ");

export function chirurgienReminder(input: StopReminderInput): string {
  const S = input.sawToolCall
    ? "Tu as travaillé ce tour, puis tu l’as clos sur un constat sans armer la suite."
    : "Ce tour n’a rien produit : ni action outillée, ni réveil armé.";
  return composeStopNudge(
    (level, n, safety) => {
      if (level === "brief")
        return [
          "Rappel chirurgien — " + S,
          "🛑 Un constat n’est pas un arrêt : après un verdict de tir ou une analyse, enchaîne l’étape suivante (enquête, proposition, tir de preuve).",
          "Tes sorties :",
          "  · " + CHIRURGIEN_EXITS,
        ].join("\n");
      if (level === "cours")
        return [
          `Rappel chirurgien n°${n} — 2ᵉ tour d’affilée clos sans suite armée.`,
          "Personne ne te relancera : sans réveil ni question, la campagne s’arrête ici en silence.",
          "Choisis UNE sortie :",
          "  · " + CHIRURGIEN_EXITS + safety,
        ].join("\n");
      return [
        `Rappel chirurgien n°${n} — toujours rien d’armé.`,
        "Ta prochaine réponse contient un appel d’outil : `schedule_wakeup` ou `ask_user`." + safety,
      ].join("\n");
    },
    input.now,
    input.nudgeCount,
    input.maxStopNudges,
  );
}

const MEMORY_REMINDERS: Partial<Record<MemoryProcedureState, string>> = {
  card_missing:
    "<sys>Procédure /memory en cours : la carte ask_user n'a pas été présentée. Termine l'exploration puis appelle ask_user MAINTENANT (question = l'inventaire complet, options « Accepter » puis « Annuler »). Aucun texte, aucune annonce.</sys>",
  accepted_unwritten:
    "<sys>Procédure /memory : « Accepter » a été reçu et RIEN n'est écrit. Écris maintenant les fichiers avec create_file — les refs `doc/ref/*.md`, le log daté `doc/log/`, `doc/_INDEX.md`, le pointeur d'instructions — puis seulement le rapport court. Un mkdir n'est pas une écriture.</sys>",
};

export function memoryReminder(messages: readonly GuardMessage[], nudgeCount: number): string | null {
  if (nudgeCount > 3) return null;
  return MEMORY_REMINDERS[memoryProcedureState(messages)] ?? null;
}
