// The send path of a tab: from the composer's text to the chat runner, with the turn lock that
// keeps one turn per tab, and the stop that ends a running turn.
import { recordPageParkEvent } from "$lib/diagnostics";
import { abortWithReason, createAssistantMessage, createUserMessage, isBusyState, toBackendMessages, type AbortReason, type UiMessage } from "$features/chat";
import type { ModelMessage } from "$features/agent-loop";
import type { ChatStore } from "./chatStore.svelte";

export interface SendOptions {
  /** A text the application sends in the user's name. */
  syntheticText?: string;
  origin?: string;
}

export interface ChatRunners {
  runSimpleChat(controller: AbortController, apiKey: string, messages: unknown[]): Promise<void>;
  runAgenticChat(controller: AbortController, apiKey: string, baseMessages: ModelMessage[], projectPath: string): Promise<void>;
}

export interface SendContext {
  store: ChatStore;
  runners: ChatRunners;
  getApiKey(): string | null;
}

const FINAL = new Set(["success", "error", "rejected"]);

/** Drops tool cards that will never get a result (their turn ended); late results are then ignored. */
export function reconcileOrphanToolBlocks(store: ChatStore, reason: string): void {
  const orphans = store.messages.filter((m) => {
    const ev = m.toolEvent as { id?: string; name?: string; status?: string } | undefined;
    return m.type === "tool" && ev && ev.name !== "ask_user" && !FINAL.has(ev.status ?? "");
  });
  if (!orphans.length) return;
  const ids = orphans.map((m) => (m.toolEvent as { id: string }).id);
  for (const id of ids) store.sweptToolIds.add(id);
  store.messages = store.messages.filter((m) => !orphans.includes(m));
  console.warn(`[tool-orphan-sweep] ${ids.length} bloc(s) non-finaux traités (${reason}) — tout ask_user sans réponse garde sa trace: ${ids.join(", ")}`);
}

export function createSendMessage(ctx: SendContext) {
  const store = ctx.store;
  let parked: SendOptions | null = null;

  const releaseLock = (gen: number) => {
    if (store.turnLockGen === gen) store.sendInFlight = false;
  };

  async function sendMessage(options: SendOptions = {}): Promise<void> {
    const synthetic = options.syntheticText !== undefined;
    const text = (synthetic ? options.syntheticText! : store.inputText).trim();
    if (!text) return;
    if (isBusyState(store.chatState) || store.sendInFlight) return;

    store.pendingApproval?.resolve("reject");
    store.pendingEscalation?.resolve(false);
    store.pendingApproval = null;
    store.pendingEscalation = null;
    store.sweptToolIds.clear();
    if (!synthetic) {
      store.stopNudgeCount = 0;
      store.lastSterileText = null;
      store.loopBudgetSpent = 0;
    }

    // Without a key the send waits, text kept in the composer, until one is entered.
    const apiKey = ctx.getApiKey();
    if (!apiKey) {
      parked = options;
      store.showApiKeyDialog = true;
      return;
    }

    const gen = ++store.turnLockGen;
    store.sendInFlight = true;
    let firstBubble = store.messages.length;
    try {
      const user = createUserMessage(text);
      if (synthetic) user.hidden = true;
      store.messages = [...store.messages, user];
      if (!synthetic) store.inputText = "";

      firstBubble = store.messages.length;
      store.messages = [...store.messages, createAssistantMessage()];
      store.chatState = "streaming";
      store.streamBuffer = "";
      store.thinkingActive = false;
      store.thinkingText = "";
      store.thinkingMsgId = null;
      const controller = new AbortController();
      store.abortController = controller;

      const wire = await toBackendMessages(store.messages.slice(0, -1) as UiMessage[]);
      if (store.turnLockGen !== gen || store.abortController !== controller) return;
      if (store.executionMode === "agent") await ctx.runners.runAgenticChat(controller, apiKey, wire as ModelMessage[], store.projectPath);
      else await ctx.runners.runSimpleChat(controller, apiKey, wire);
    } finally {
      releaseLock(gen);
      recordPageParkEvent("turn_origin", {
        conv_id: store.convId,
        origin: options.origin ?? (synthetic ? "synthetic:unlabelled" : "user"),
        assistant_bubbles: store.messages.slice(firstBubble).filter((m) => m.type === "assistant").length,
        refused_forced_text: store.messages.slice(firstBubble).filter((m) => m.suppressed === "forced_round_text").length,
        welcome_mission: false,
      });
      globalThis.dispatchEvent?.(new CustomEvent("zentrova:chat-turn-done", { detail: { convId: store.convId } }));
    }
  }

  /** The send that waited for a key, once one is entered. */
  function replayParkedSend(): Promise<void> {
    const options = parked;
    parked = null;
    return options ? sendMessage(options) : Promise.resolve();
  }

  /** Ends the running turn at once; the runner of that turn is detached and changes nothing more. */
  function stopGeneration(reason: AbortReason = "user_stop"): "stopped" {
    abortWithReason(store.abortController, reason);
    store.abortController = null;
    const last = store.messages.at(-1);
    if (last && last.type === "assistant" && last.streaming) {
      store.messages = [
        ...store.messages.slice(0, -1),
        { ...last, streaming: false, interrupted: true, stopReason: reason === "stall_recovery" ? "internal_abort" : "user_interrupted" },
      ];
    }
    reconcileOrphanToolBlocks(store, "abort");
    store.chatState = "idle";
    store.pendingApproval?.resolve("reject");
    store.pendingEscalation?.resolve(false);
    store.pendingApproval = null;
    store.pendingEscalation = null;
    store.sendInFlight = false;
    store.turnLockGen += 1;
    return "stopped";
  }

  return { sendMessage, replayParkedSend, stopGeneration };
}
