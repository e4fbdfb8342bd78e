// Closing a reply into the transcript: finalise the assistant message, turn a stream error into
// its user text, apply tool events, attach grounding; and the Codex quota wake.
import { playReplySound, speakAssistantReply } from "$features/speech";
import {
  createErrorMessage,
  createSystemCard,
  createSystemMessage,
  createToolMessage,
  generateConvId,
  type TranscriptMessage,
} from "$features/chat";
import { keFixWakeStopNotice, reportUserFacingError, wakeScheduler } from "$features/agent-guards";
import { finishStreamReport } from "$lib/timing";
import type { ToolEvent } from "./types";
import { releasePendingCards } from "./pendingCards";
import type { RunnerStore } from "./runnerStore";

export interface TurnFinishContext {
  store: RunnerStore;
  appendContextHandoffNotice?(): void;
  appendStopOftenErrorReminder?(): void;
  bumpActivity?(): void;
  reconcileOrphanToolBlocks?(reason: string): void;
  /** Empties the view's stream buffer into the reply before it is closed. */
  flushStreamBuffer?(): void;
  drainParkedWakes?(): void;
  focusInput?(): void;
  maybeScrollToBottom?(): void;
  geminiThoughtSignature?: string | null;
  sweptToolIds?: Set<string>;
  /** Wake notices waiting to be shown, by tool call id. */
  pendingWakeNotices?: Map<string, string>;
}

const lastOf = (store: RunnerStore): TranscriptMessage | undefined => store.messages[store.messages.length - 1];
const isFinal = (status: string) => status === "success" || status === "error" || status === "rejected";

export function beginThinking(store: RunnerStore): void {
  store.thinkingActive = true;
  store.thinkingText = "";
  store.thinkingCollapsed = false;
  const last = lastOf(store);
  store.thinkingMsgId = last && last.type === "assistant" && last.streaming ? last.id : null;
}

export function endThinking(store: RunnerStore): void {
  store.thinkingActive = false;
  store.thinkingText = "";
  store.thinkingCollapsed = false;
}

export function noteThinkingMessage(store: RunnerStore): void {
  if (store.thinkingText) return;
  const last = lastOf(store);
  store.thinkingMsgId = last && last.type === "assistant" && last.streaming ? last.id : null;
}

export const EMPTY_REPLY_CARD = "_Le modèle n'a pas produit de texte. Essaie de reformuler, ou change de modèle via `/model`._";
const CONTEXT_OVERFLOW = /chat_context_exceeded|context[_\- ]?exceeded|exceeds (the )?context|context window|input exceeds/i;

export function codexQuotaWakeNotice(store: RunnerStore, error: unknown): string | null {
  if (!store.codexEnabled || !(store.managerLoopActive || store.chirurgienModeActive || store.keFixExecutor)) return null;
  const text = error instanceof Error ? error.message : String(error ?? "");
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start < 0 || end <= start) return null;
  let parsed: any;
  try {
    parsed = JSON.parse(text.slice(start, end + 1));
  } catch {
    return null;
  }
  if (parsed?.error?.type !== "usage_limit_reached" || typeof parsed.error.resets_at !== "number") return null;
  const now = Date.now();
  const reset = parsed.error.resets_at * 1000;
  if (reset <= now || reset > now + 86_400_000 + 1000) return null;
  const iso = new Date(reset).toISOString();
  const s = wakeScheduler();
  const pending = s.pendingFor(store.convId);
  if (pending.length)
    return `Quota Codex atteint. Réveil existant conservé : ${pending.map((w) => (w.fireAt != null ? new Date(w.fireAt).toISOString() : "fin de tâche sans échéance")).join(", ")}. Reset fournisseur : ${iso}. Un réveil spécifique au reset n’est pas acquis ; relire et réarmer cette échéance à la reprise.`;
  const r = s.scheduleDelay(store.convId, `Quota Codex : échéance ${iso} passée ; relire la disponibilité avant reprise.`, Math.ceil((reset + 1000 - now) / 1000));
  if ("error" in r) return `Quota Codex atteint ; réveil refusé : ${r.error}`;
  if (r.fireAt != null && r.fireAt >= reset + 1000)
    return `Quota Codex atteint. Réveil confirmé pour ${new Date(r.fireAt).toISOString()} ; la disponibilité sera relue avant toute reprise.`;
  return "Quota Codex atteint ; réveil à échéance non confirmé. Reprise automatique non acquise.";
}

export function createTurnFinish(ctx: TurnFinishContext) {
  const store = ctx.store;

  function finalizeAssistantMessage(): void {
    if (store.chatState === "idle" || store.chatState === "error") return;
    void playReplySound();
    ctx.flushStreamBuffer?.();
    endThinking(store);
    const last = lastOf(store);
    if (last && last.type === "assistant") {
      last.streaming = false;
      last.receivedAt = Date.now();
      if (last.content.trim()) {
        if (ctx.geminiThoughtSignature) last._gemini_thought_parts = [{ thought: true, thoughtSignature: ctx.geminiThoughtSignature }];
        store.messageIndex += 1;
        void speakAssistantReply(last);
      } else {
        let cut = store.messages.length - 1;
        while (cut >= 0 && store.messages[cut]!.type !== "user") cut -= 1;
        store.messages.splice(Math.max(0, cut));
        store.messages.push(createSystemCard(EMPTY_REPLY_CARD));
        store.convId = generateConvId();
        store.messageIndex = 0;
      }
    } else store.messageIndex += 1;
    ctx.geminiThoughtSignature = null;
    const reply = lastOf(store);
    const finished = reply && reply.type === "assistant" ? reply : undefined;
    void finishStreamReport({ outcome: "ok", finalChars: finished?.content.length ?? 0, msgId: finished?.id ?? null });
    ctx.reconcileOrphanToolBlocks?.("finalize");
    store.chatState = "idle";
    ctx.bumpActivity?.();
    ctx.focusInput?.();
    ctx.drainParkedWakes?.();
  }

  function handleStreamError(error: unknown, source: "chat.sse" | "chat.agentic" = "chat.sse"): void {
    ctx.flushStreamBuffer?.();
    const last = lastOf(store);
    if (last && last.type === "assistant") {
      if (last.streaming && !last.content && !last.turnTiming && !last.usage) store.messages.pop();
      else last.streaming = false;
    }
    releasePendingCards(store);
    const report = reportUserFacingError(source, error);
    if (report.userMessage) store.messages.push(createErrorMessage(report.userMessage, report.code));
    const quota = codexQuotaWakeNotice(store, error);
    if (quota) store.messages.push(createSystemMessage(quota));
    ctx.appendStopOftenErrorReminder?.();
    const text = error instanceof Error ? error.message : String(error);
    if (CONTEXT_OVERFLOW.test(text) || report.code === "chat_context_exceeded") ctx.appendContextHandoffNotice?.();
    void finishStreamReport({ outcome: "error" });
    ctx.reconcileOrphanToolBlocks?.("stream-error");
    store.chatState = "error";
    store.errorCount = (store.errorCount ?? 0) + 1;
    ctx.bumpActivity?.();
    ctx.maybeScrollToBottom?.();
    ctx.drainParkedWakes?.();
  }

  function handleToolEvent(event: ToolEvent): void {
    ctx.flushStreamBuffer?.();
    if (ctx.sweptToolIds?.delete(event.id)) {
      const remains = store.messages.some((m) => m.type === "tool" && (m.toolEvent as ToolEvent | undefined)?.id === event.id);
      if (!remains && isFinal(event.status)) {
        console.error(`[tool-orphan-sweep] résultat tardif (${event.status}) ignoré pour un bloc déjà retiré: ${event.name} ${event.id}`);
        return;
      }
    }
    let existing: TranscriptMessage | undefined;
    for (let i = store.messages.length - 1; i >= 0; i--) {
      const m = store.messages[i]!;
      if (m.type === "tool" && (m.toolEvent as ToolEvent | undefined)?.id === event.id) {
        existing = m;
        break;
      }
    }
    const prev = existing?.toolEvent as ToolEvent | undefined;
    if (existing && prev && !isFinal(prev.status)) {
      existing.toolEvent = { ...event, startedAt: event.startedAt ?? prev.startedAt };
      existing.images = event.images;
    } else store.messages.push(createToolMessage({ ...event }));
    if (event.name === "ke_fix_stop" && event.status === "success") {
      const reason = typeof event.input.reason === "string" ? event.input.reason.trim() : "";
      if (reason) store.messages.push({ ...createSystemCard(`Arrêt conscient\n\n${reason}`), displayOnly: true });
    }
    if (
      event.name === "run_bash" &&
      event.status === "success" &&
      event.input.background === true &&
      event.input.wake_on_done === true &&
      (event.result ?? "").includes("wake_on_done armed") &&
      ctx.pendingWakeNotices &&
      !ctx.pendingWakeNotices.has(event.id)
    )
      ctx.pendingWakeNotices.set(event.id, keFixWakeStopNotice(typeof event.input.reason === "string" ? event.input.reason : ""));
    ctx.bumpActivity?.();
    if (isFinal(event.status)) {
      store.toolCount = (store.toolCount ?? 0) + 1;
      if (event.isError) store.errorCount = (store.errorCount ?? 0) + 1;
      if (event.status !== "success" || event.isError) ctx.appendStopOftenErrorReminder?.();
    }
    ctx.maybeScrollToBottom?.();
  }

  function attachGroundingToLastAssistant(grounding: { groundingChunks?: unknown[]; webSearchQueries?: string[] } | null | undefined): void {
    const last = [...store.messages].reverse().find((m) => m.type === "assistant");
    if (!last || !grounding) return;
    if (grounding.groundingChunks?.length) last.groundingSources = grounding.groundingChunks;
    if (grounding.webSearchQueries?.length) last.webSearchQueries = grounding.webSearchQueries;
  }

  return { finalizeAssistantMessage, handleStreamError, handleToolEvent, attachGroundingToLastAssistant };
}

export type TurnFinishOps = ReturnType<typeof createTurnFinish>;
