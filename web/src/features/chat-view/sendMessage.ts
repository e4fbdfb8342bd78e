// The send path of a tab: the send flow bound to the tab's store and its own "!" runner, and the
// stop that ends a running turn.
import { abortWithReason, type AbortReason } from "$features/chat";
import { breakTurnLock, createSendFlow, turnAttachments, backendFileAccess, type ChatRunners, type SendFlowDeps, type SendOptions } from "$features/send-flow";
import { summarizeAttachedDocs, type AttachedDoc } from "$features/dropped-files";
import { profileDataFile } from "$features/data-tables";
import { drainBgForInjection } from "$features/agent-loop";
import type { ChatStore } from "./chatStore.svelte";
import { tabsState } from "./tabs";
import { runBashFromInput } from "./bashInput";
import { pauseQueueOnStop } from "./queuedSends";
import { tabSlashPorts } from "./tabSlash";

export type { SendOptions, ChatRunners };

/** The send flow's needs, bound to a tab's store; the tab's own "!" runner fills its port. */
export type SendContext = Omit<SendFlowDeps, "store" | "handover"> & { store: ChatStore };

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

/**
 * A turn stopped before anything came of it gives its text back: the user message and what
 * follows it are cut, and the text, images and documents return to the composer.
 */
export function restoreDraftIfAbortBeforeAssistantStarted(store: ChatStore): boolean {
  const draft = store.abortableDraftRestore;
  if (!draft) return false;
  store.abortableDraftRestore = null;
  const at = store.messages.findIndex((m) => m.id === draft.userMessageId);
  if (at < 0 || draft.turnHadEffects) return false;
  const after = store.messages.slice(at + 1);
  if (after.some((m) => m.type === "tool" || m.type === "error" || (m.type === "assistant" && m.content.trim() !== ""))) return false;
  store.messages = store.messages.slice(0, at);
  store.inputText = draft.text;
  store.attachedImages = draft.images;
  store.attachedDocs = draft.docs;
  store.thinkingActive = false;
  store.thinkingText = "";
  store.thinkingMsgId = null;
  return true;
}

export interface MultiVariantLaunchPorts {
  isMultiVariantLaunch(text: string): { id8: string; count: number } | null;
  runMultiVariantLaunch(text: string): Promise<string>;
}

// The side-by-side feature installs the launcher at start; until then no text is a launch.
let multiVariant: MultiVariantLaunchPorts | null = null;
export function setMultiVariantLaunch(ports: MultiVariantLaunchPorts | null): void {
  multiVariant = ports;
}

export function createSendMessage(ctx: SendContext) {
  const store = ctx.store;
  const slash = tabSlashPorts(store);
  const flow = createSendFlow({
    store,
    runners: ctx.runners,
    getApiKey: ctx.getApiKey,
    contextBuild: ctx.contextBuild,
    ports: {
      runBashFromInput: (text) => runBashFromInput(store, text, (convId) => tabsState.getStoreByConvId(convId)),
      drainPendingForInjection: (convId) => drainBgForInjection(convId),
      attachedDocBlocks: async (docs) => summarizeAttachedDocs(docs as AttachedDoc[]),
      turnAttachments: (text, projectPath) =>
        turnAttachments(text, projectPath, backendFileAccess, async (path, bytes) => (await profileDataFile(path, bytes)).text),
      isMultiVariantLaunch: (text) => multiVariant?.isMultiVariantLaunch(text) ?? null,
      runMultiVariantLaunch: (text) => (multiVariant ? multiVariant.runMultiVariantLaunch(text) : Promise.reject(new Error("lanceur indisponible"))),
      ...slash.ports,
      ...ctx.ports,
    },
  });

  /** Ends the running turn at once; the runner of that turn is detached and changes nothing more. */
  function stopGeneration(reason: AbortReason = "user_stop"): "stopped" {
    const restored = restoreDraftIfAbortBeforeAssistantStarted(store);
    abortWithReason(store.abortController, reason);
    store.abortController = null;
    const last = store.messages.at(-1);
    if (!restored && last && last.type === "assistant" && last.streaming) {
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
    breakTurnLock(store);
    if (reason === "user_stop") pauseQueueOnStop(store);
    return "stopped";
  }

  return { sendMessage: flow.sendMessage, replayParkedSend: flow.replayParkedSend, stopGeneration, liveApplySlashCommand: slash.liveApplySlashCommand };
}
