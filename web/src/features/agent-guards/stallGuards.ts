// Guards that keep a conversation moving or say why it does not: the stalled-turn watchdog, the
// decision of what an idle conversation does next, the diagnostics of a handover that was not
// escalated, and the closing of a reply left streaming.
import { untrack } from "svelte";
import type { TranscriptMessage } from "$features/chat";
import type { AbortReason } from "$features/chat";

export const STALL_THRESHOLD_MS = 300_000;
export const STALL_TICK_MS = 15_000;

const FINAL_TOOL_STATUSES = new Set(["success", "error", "rejected"]);
const SIGNATURE_TOOLS = 30;

export interface StallSnapshot {
  chatState: string;
  hasPendingUserChoice: boolean;
  hasPendingApproval: boolean;
  hasPendingEscalation: boolean;
  hasRoundHold: boolean;
  hasToolInFlight: boolean;
  signature: string;
}

export interface StallVerdict {
  stalled: boolean;
  reason: string;
}

/** What the watchdog reads of a tab's chat store. */
export interface StallStore {
  convId: string;
  convTitle: string;
  chatState: string;
  messages: TranscriptMessage[];
  pendingUserChoice: unknown;
  pendingApproval: unknown;
  pendingEscalation: unknown;
}

const toolStatus = (m: TranscriptMessage): string => String((m.toolEvent as { status?: unknown } | undefined)?.status ?? "");

/** `holdSince` is when the conversation's round hold began, null when it is not held. */
export function stallSnapshot(store: StallStore, holdSince: number | null): StallSnapshot {
  const tools = store.messages.filter((m) => m.type === "tool");
  const last = store.messages.at(-1);
  const signature = [
    store.chatState,
    store.messages.length,
    (last?.content ?? "").length,
    tools.slice(-SIGNATURE_TOOLS).map(toolStatus).join(","),
  ].join("|");
  return {
    chatState: store.chatState,
    hasPendingUserChoice: store.pendingUserChoice != null,
    hasPendingApproval: store.pendingApproval != null,
    hasPendingEscalation: store.pendingEscalation != null,
    hasRoundHold: holdSince != null,
    hasToolInFlight: tools.some((m) => !FINAL_TOOL_STATUSES.has(toolStatus(m))),
    signature: `${signature}|hold:${holdSince ?? "-"}`,
  };
}

export function stallVerdict(input: { snapshot: StallSnapshot; msSinceLastProgress: number; thresholdMs?: number }): StallVerdict {
  const { snapshot: s, msSinceLastProgress: ms } = input;
  const threshold = input.thresholdMs ?? STALL_THRESHOLD_MS;
  const calm = (reason: string): StallVerdict => ({ stalled: false, reason });
  if (s.chatState !== "streaming") return calm(`état ${s.chatState}`);
  if (s.hasPendingUserChoice) return calm("carte user ouverte");
  if (s.hasPendingApproval) return calm("approbation en attente");
  if (s.hasPendingEscalation) return calm("escalade en attente");
  if (s.hasRoundHold) return calm("tenue en pause / pas à pas");
  if (s.hasToolInFlight) return calm("tool en vol");
  if (ms < threshold) return calm(`progression il y a ${Math.round(ms / 1000)} s`);
  return {
    stalled: true,
    reason: `tour en streaming depuis ${Math.round(ms / 60_000)} min sans aucune progression (aucun tool en vol, aucune carte, aucune approbation en attente)`,
  };
}

export function stallRecoveredText(reason: string): string {
  return (
    `⚠️ **Tour débloqué automatiquement** — ${reason}.\n\n` +
    "Le tour précédent ne rendait plus la main : il a été interrompu pour libérer la conversation. Le travail déjà effectué est intact, rien n'a été annulé. Les réveils mis en attente pendant ce tour sont relivrés."
  );
}

export interface TurnStallWatchdogContext {
  store: StallStore;
  emitParkEvent(event: string, detail: Record<string, unknown>): void;
  stopGeneration(reason: AbortReason): unknown;
  createSystemMessage(text: string): TranscriptMessage;
  drainParkedWakes?(): void;
  /** When the conversation's round hold began, null when it is not held. */
  roundHoldSince?(convId: string): number | null;
  now?: () => number;
}

/** Checks the tab every 15 s and ends a streaming turn that made no progress for 5 minutes. */
export function installTurnStallWatchdog(ctx: TurnStallWatchdogContext): () => void {
  const now = ctx.now ?? Date.now;
  let lastSignature: string | null = null;
  let lastProgressAt = now();
  let recoveredSignature: string | null = null;

  const tick = (): void => {
    const store = ctx.store;
    const snapshot = stallSnapshot(store, ctx.roundHoldSince?.(store.convId) ?? null);
    if (snapshot.signature !== lastSignature) {
      lastSignature = snapshot.signature;
      lastProgressAt = now();
      recoveredSignature = null;
    }
    const verdict = stallVerdict({ snapshot, msSinceLastProgress: now() - lastProgressAt });
    if (!verdict.stalled || recoveredSignature === snapshot.signature) return;
    recoveredSignature = snapshot.signature;
    ctx.emitParkEvent("turn_stall_recovered", { conv_id: store.convId, title: store.convTitle, reason: verdict.reason });
    ctx.stopGeneration("stall_recovery");
    store.messages = [...store.messages, ctx.createSystemMessage(stallRecoveredText(verdict.reason))];
    ctx.drainParkedWakes?.();
  };

  const timer = setInterval(() => untrack(tick), STALL_TICK_MS);
  return () => clearInterval(timer);
}

export interface IdleDispatchInput {
  chatState: string;
  sendInFlight: boolean;
  paused: boolean;
  handoverWorkArmed: boolean;
  conversationClosed: boolean;
  bootstrapActive: boolean;
  queueLength: number;
}

export type IdleDispatch = "discard_handover" | "dispatch_handover" | "drain_queue" | "none";

export function idleDispatchDecision(input: IdleDispatchInput): IdleDispatch {
  if (input.chatState !== "idle" || input.sendInFlight || input.paused) return "none";
  if (input.handoverWorkArmed) return input.conversationClosed || input.bootstrapActive ? "discard_handover" : "dispatch_handover";
  return input.queueLength > 0 ? "drain_queue" : "none";
}

export const hasIdleWork = (input: { handoverArmed: boolean; queueLength: number }): boolean => input.handoverArmed || input.queueLength > 0;

export function takeFirst<T>(list: readonly T[]): { restored: T | null; remaining: T[] } {
  return list.length ? { restored: list[0]!, remaining: list.slice(1) } : { restored: null, remaining: [] };
}

export interface HandoverEscalationInput {
  tokens: number;
  limit: number;
  requestRatio: number;
  forceRatio: number;
  conversationClosed: boolean;
  bootstrapActive: boolean;
  conversationRole: string;
  canCreateTarget: boolean;
  handoverEngaged: boolean;
  requestAlreadySent: boolean;
}

const validRatio = (r: number): boolean => Number.isFinite(r) && r > 0 && r <= 1;

/** Why an automatic handover is not escalated now; null when nothing holds it back. */
export function handoverEscalationMotif(i: HandoverEscalationInput): string | null {
  if (!Number.isFinite(i.tokens) || !Number.isFinite(i.limit) || i.limit <= 0 || !validRatio(i.requestRatio) || !validRatio(i.forceRatio))
    return "mesure_invalide";
  if (i.conversationClosed) return "conv_close";
  if (i.bootstrapActive) return "amorcage";
  if (i.conversationRole !== "source") return "role_cible";
  if (!i.canCreateTarget) return "onglets_pleins";
  if (i.handoverEngaged) return "deja_engagee";
  if (i.tokens >= i.limit * i.forceRatio) return null;
  if (i.tokens < i.limit * i.requestRatio) return "sous_le_seuil";
  if (i.requestAlreadySent) return "consigne_deja_envoyee";
  return null;
}

const lastRefusalBucket = new Map<string, number>();

/** Records a refusal once per 5 % of context growth; returns the motif when it was recorded. */
export function noteHandoverEscalationRefusal(
  conversation: string,
  input: HandoverEscalationInput,
  emit: (event: string, detail: Record<string, unknown>) => void,
): string | null {
  const motif = handoverEscalationMotif(input);
  if (motif === null || motif === "sous_le_seuil") return null;
  // An invalid measure has no growth to bucket: it is noted once until the measure is valid again.
  const bucket = motif === "mesure_invalide" ? -1 : Math.floor((input.tokens / input.limit) * 20);
  if (lastRefusalBucket.get(conversation) === bucket) return null;
  lastRefusalBucket.set(conversation, bucket);
  emit("handover_escalation_refused", {
    conv_id: conversation,
    motif,
    tokens: input.tokens,
    limit: input.limit,
    pct: Math.floor((input.tokens / input.limit) * 1000) / 10,
    reminder_ratio: input.requestRatio,
    force_ratio: input.forceRatio,
    reminder_already_sent: input.requestAlreadySent,
    handover_engaged: input.handoverEngaged,
    bootstrap_active: input.bootstrapActive,
    conversation_role: input.conversationRole,
    conversation_closed: input.conversationClosed,
    can_create_target: input.canCreateTarget,
  });
  return motif;
}

export function resetHandoverEscalationNotesForTests(): void {
  lastRefusalBucket.clear();
}

/** Closes an assistant reply still marked streaming with what the stream buffer holds. */
export function finalizeStreamingReply(store: { messages: TranscriptMessage[]; streamBuffer: string }): boolean {
  const last = store.messages.at(-1);
  if (!last || last.type !== "assistant" || !last.streaming) return false;
  const closed = { ...last, content: last.content + store.streamBuffer, streaming: false };
  store.streamBuffer = "";
  store.messages = [...store.messages.slice(0, -1), closed];
  return true;
}
