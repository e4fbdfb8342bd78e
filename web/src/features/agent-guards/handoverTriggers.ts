// When a conversation's context fills: the decision taken at each recorded round (ask the model
// to prepare, or force the handover), the refusals noted once per 5 % of growth, and the block
// of sends in a source that reached its ceiling.
import { DEFAULT_CONTEXT_STAGES, fillTemplate, sendCeiling, stageMessage, type ContextStages } from "./contextBudget";
import { noteHandoverEscalationRefusal } from "./stallGuards";
import { DEFAULT_PLAN_HANDOVER_RATIO, planHandoverRatio } from "$features/plan-timeline";

export { DEFAULT_PLAN_HANDOVER_RATIO, planHandoverRatio };

export const HANDOVER_EVAL_TEXT = "Évalue maintenant la passation de cette conversation.";
export const HANDOVER_EVAL_ORIGIN = "synthetic:handover_eval";
export const LOST_REMINDER_TEXT = "🔁 Rappel de handover perdu (erreur de connexion) — il se réarmera au prochain franchissement de seuil.";
export const FORCED_FAILURE_PREFIX = "⚠️ Passation automatique impossible : ";
const MAX_TABS = 10;

export interface TriggerStore {
  convId: string;
  handoverState: string;
  autoContextHandoverStatus: string;
  autoHandoffBootstrapActive: boolean;
  handoverSourceConvId?: string | null;
  appendSystemMessage(text: string): void;
}

export interface TriggerPorts {
  tabCount(): number;
  forceRatio?(): number;
  stages?: ContextStages;
  emitParkEvent(event: string, detail: Record<string, unknown>): void;
}

export type HandoverDecision = "none" | "request" | "force";

export interface ArmedHandoverWork {
  forced: boolean;
  requestText: string | null;
}

const valid = (n: number) => Number.isFinite(n) && n > 0;
const validRatio = (r: number) => Number.isFinite(r) && r > 0 && r <= 1;

/** One per chat view: remembers per conversation what was decided and what is armed. */
export function createHandoverTriggers(store: TriggerStore, ports: TriggerPorts) {
  const decided = new Set<string>();
  const armed = new Map<string, ArmedHandoverWork>();
  const stages = ports.stages ?? DEFAULT_CONTEXT_STAGES;

  function onRound(tokens: number, pressureLimit: number, limit: number): HandoverDecision {
    const convId = store.convId;
    const forceRatio = ports.forceRatio?.() ?? DEFAULT_PLAN_HANDOVER_RATIO;
    const requestRatio = stages.requestRatio;
    const engaged = armed.get(convId)?.forced === true || store.autoContextHandoverStatus === "in_progress" || store.autoContextHandoverStatus === "succeeded";
    const closed = store.handoverState === "done";
    const bootstrap = store.autoHandoffBootstrapActive;
    const canCreate = ports.tabCount() < MAX_TABS;
    const requestSent = decided.has(convId);
    const refuse = (): "none" => {
      noteHandoverEscalationRefusal(
        convId,
        {
          tokens,
          limit: pressureLimit,
          requestRatio,
          forceRatio,
          conversationClosed: closed,
          bootstrapActive: bootstrap,
          conversationRole: "source",
          canCreateTarget: canCreate,
          handoverEngaged: engaged,
          requestAlreadySent: requestSent,
        },
        ports.emitParkEvent,
      );
      return "none";
    };
    if (!valid(tokens) || !valid(pressureLimit) || !valid(limit) || !validRatio(forceRatio) || !validRatio(requestRatio)) return refuse();
    if (closed || bootstrap || !canCreate || engaged) return refuse();
    let decision: HandoverDecision;
    if (tokens >= pressureLimit * forceRatio) decision = requestSent || tokens >= sendCeiling(limit, stages.blockMarginTokens) ? "force" : "request";
    else if (tokens >= pressureLimit * requestRatio && !requestSent) decision = "request";
    else return tokens >= pressureLimit * requestRatio ? refuse() : "none";
    store.autoContextHandoverStatus = "scheduled";
    decided.add(convId);
    if (decision === "request") {
      const text = fillTemplate(stages.requestText, { tokens, limit: pressureLimit, pct: (tokens / pressureLimit) * 100, forceTokens: Math.round(pressureLimit * forceRatio) });
      armed.set(convId, { forced: false, requestText: text });
    } else {
      armed.set(convId, { forced: true, requestText: null });
      const forced = stageMessage(Math.max(tokens, pressureLimit * stages.forceRatio), pressureLimit, stages);
      if (forced) store.appendSystemMessage(forced);
    }
    return decision;
  }

  return {
    onRound,
    /** The armed work of the view's conversation, taken by the dispatch. */
    armedWork: (): ArmedHandoverWork | null => armed.get(store.convId) ?? null,
    takeArmedWork(): ArmedHandoverWork | null {
      const work = armed.get(store.convId) ?? null;
      armed.delete(store.convId);
      return work;
    },
    dropArmedWork(): void {
      armed.delete(store.convId);
    },
    /** A lost evaluation may be asked again at the next threshold crossing. */
    forgetDecision(): void {
      decided.delete(store.convId);
    },
  };
}

export type HandoverTriggers = ReturnType<typeof createHandoverTriggers>;

const DUE_TAG = "La passation est engagée et la nouvelle session attend encore la validation.";
const DONE_TAG = "La passation a eu lieu et le travail principal continue dans la session suivante.";
const SOURCE_TAIL =
  " Cette session source reste répondante : réponds uniquement pour accomplir ou compléter la passation, ou pour répondre à une demande de l’autre session. Ne reprends pas spontanément le travail métier principal et ne relance pas une passation.";

export interface SendBlockStore {
  handoverState: string;
  contextHandoverRequired?: boolean;
  lastContextTokens?: number | null;
  lastContextLimit?: unknown;
  appendSystemMessage(text: string): void;
}

export interface SendBlockAnswer {
  blocked: boolean;
  showNotice?: boolean;
  noticeText?: string;
  systemReminderText?: string | null;
}

export function blockText(tokens: number | null, limit: number | null, stages: ContextStages = DEFAULT_CONTEXT_STAGES): string {
  return fillTemplate(stages.blockText, tokens != null && limit != null ? { tokens, limit } : {});
}

/** The send block of a source conversation; `/ke-handover` and the evaluation always pass. */
export function createSendBlock(store: SendBlockStore, stages: ContextStages = DEFAULT_CONTEXT_STAGES) {
  let blockedOnce = false;
  let noticedCeiling = false;
  const usage = () => {
    const tokens = Number(store.lastContextTokens);
    const limit = Number(store.lastContextLimit);
    return valid(tokens) && valid(limit) ? { tokens, limit } : null;
  };
  const atCeiling = () => {
    const u = usage();
    return !!u && u.tokens >= sendCeiling(u.limit, stages.blockMarginTokens);
  };
  return {
    check(isHandoverSend: boolean): SendBlockAnswer {
      if (store.handoverState === "due") return { blocked: false, systemReminderText: DUE_TAG + SOURCE_TAIL };
      if (store.handoverState === "done") return { blocked: false, systemReminderText: DONE_TAG + SOURCE_TAIL };
      if (isHandoverSend) return { blocked: false, systemReminderText: null };
      if (blockedOnce || store.contextHandoverRequired === true || atCeiling()) {
        blockedOnce = true;
        const u = usage();
        return { blocked: true, showNotice: true, noticeText: blockText(u?.tokens ?? null, u?.limit ?? null, stages) };
      }
      return { blocked: false, systemReminderText: null };
    },
    /** After a recorded round: the block text is posted once when the ceiling is first reached. */
    onRound(): void {
      if (noticedCeiling || store.handoverState !== "none" || !atCeiling()) return;
      noticedCeiling = true;
      const u = usage()!;
      store.appendSystemMessage(blockText(u.tokens, u.limit, stages));
    },
  };
}

export type SendBlock = ReturnType<typeof createSendBlock>;
