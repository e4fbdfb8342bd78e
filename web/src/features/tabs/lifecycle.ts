// The conversation lifecycle of one chat view: start, load, reload, stop and tear down a turn,
// give a draft back, checkpoint before shutdown, and hand a conversation over to a new tab.
import { invoke as bridgeInvoke } from "$lib/bridge";
import { showInOwningWindow, type WindowRouting } from "$lib/multiWindow";
import { stopSpeech } from "$features/speech";
import { recordPageParkEvent } from "$lib/diagnostics";
import { loadPart } from "$lib/ui";
import {
  abortWithReason,
  awaitPendingDiskWrites,
  clearPersistedConversation,
  createErrorMessage,
  createSystemMessage,
  deleteConversationById,
  evictConversationBody,
  flushPendingSaves,
  generateConvId,
  isAutoMode,
  loadConversationWithBody,
  nudgesOn,
  reasoningLevelOf,
  restoreReasoningSnapshot,
  sanitizeRestoredMessages,
  saveConversation,
  saveShutdownCheckpoint,
  setAutoMode,
  setNudgesOn,
  setReasoningLevel,
  splitSystemPrompt,
  syncNextMsgIdFromConv,
  type AbortReason,
  type ConversationBody,
} from "$features/chat";
import { releasePendingCards } from "$features/agent-loop";
import { DEFAULT_SYSTEM, executionModeOf, setExecutionMode } from "$features/agent";
import { resumeSummary, reportUserFacingError, type SessionStateDoc } from "$features/agent-guards";
import { breakTurnLock } from "$features/send-flow";
import { hydrateProjectDocs } from "$features/projects";
import type { ChatStore } from "$features/chat-store";
import { fitField, pauseQueueOnStop } from "$features/composer";
import { reconcileOrphanToolBlocks } from "$features/chat-store";
import { registerLifecycle } from "./lifecycleRegistry";

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** The tabs the lifecycle opens, closes and looks through. */
export interface LifecycleTabs {
  createTabFromHandoff(text: string, title: string, sourceConvId: string, skipAutoSend?: boolean): string;
  closeTab(tabId: string): Promise<void>;
  getStore(tabId: string): ChatStore | null;
  getStoreByConvId(convId: string): ChatStore | null;
  persistSession(): void;
}

/** Which other window shows a conversation (the page's multi-window registry). */
export type WindowRegistry = WindowRouting;

export interface LifecycleServices {
  store: ChatStore;
  tabs: LifecycleTabs;
  flushStreamBuffer?(): void;
  cancelStreamDrain?(): void;
  recordAbortDiagnostic?(reason: string): void;
  emitApiEventSafe?(name: string, detail: Record<string, unknown>): void;
  currentProjectPath?(): string;
  focusInput?(): void;
  inputEl?(): HTMLTextAreaElement | null | undefined;
  scrollToBottomInstant?(): void;
  /** Cancels the view's simulated stream, when one runs. */
  cancelMockStream?(): void;
  /** Re-reads the conversation's session state for every tab that shows it. */
  reloadSessionState?(convId: string): void;
  windows?: WindowRegistry;
  invoke?: Invoke;
  now?: () => number;
  /** A microtask-like scheduler for the caret move after a draft restore. */
  defer?: (fn: () => void) => void;
}

export interface HandoffTab {
  title: string;
  tabId: string;
  convId: string;
}

export const NO_DISTINCT_TARGET_TEXT = "Impossible de créer une conversation cible distincte (limite d’onglets atteinte).";
export const CONTEXT_HANDOFF_ACTION = "conversation_handoff_new_tab";
const CONTEXT_HANDOFF_NOTICE =
  "Conversation trop longue : Reprendre dans un nouvel onglet avec un résumé compact local (sans réinjecter tout l'historique).";
const GIT_SNAPSHOT_TIMEOUT_MS = 4000;

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** Copies a conversation's own settings (reasoning effort, nudges, automatic mode) to another. */
export function copyConversationSettings(from: string, to: string): void {
  const level = reasoningLevelOf(from);
  setReasoningLevel(to, level);
  setNudgesOn(to, nudgesOn(from));
  setAutoMode(to, isAutoMode(from));
}

/** One pass at a time; calls made during a pass are covered by one more pass. */
export function createCoalescingRunner(pass: (flush: boolean) => Promise<void>): (flush?: boolean) => Promise<void> {
  let running = false;
  let requested = false;
  let flushRequested = false;
  let waiters: Array<{ resolve: () => void; reject: (err: unknown) => void }> = [];
  const loop = async () => {
    running = true;
    while (requested) {
      requested = false;
      const flush = flushRequested;
      flushRequested = false;
      const batch = waiters;
      waiters = [];
      try {
        await pass(flush);
        for (const w of batch) w.resolve();
      } catch (err) {
        // The flush still owed goes with the next call.
        flushRequested ||= flush;
        for (const w of batch) w.reject(err);
      }
    }
    running = false;
  };
  return (flush = false) =>
    new Promise<void>((resolve, reject) => {
      flushRequested ||= flush;
      requested = true;
      waiters.push({ resolve, reject });
      if (!running) void loop();
    });
}

export function createConversationLifecycle(services: LifecycleServices) {
  const store = services.store;
  const invoke: Invoke = services.invoke ?? ((cmd, args) => bridgeInvoke(cmd, args ?? {}));
  const now = services.now ?? Date.now;
  const defer = services.defer ?? ((fn) => queueMicrotask(fn));
  const emit = (name: string, detail: Record<string, unknown>) => {
    try {
      services.emitApiEventSafe?.(name, detail);
    } catch {
      /* an observer never breaks the lifecycle */
    }
  };

  function clearPendingChoiceOnStop(): void {
    const choice = store.pendingUserChoice;
    store.pendingUserChoice = null;
    try {
      choice?.resolve?.({ kind: "answered", answer: "" });
    } catch {
      /* the card is gone either way */
    }
  }

  const releasePending = () => releasePendingCards(store);

  function restoreDraftIfAbortBeforeAssistantStarted(): boolean {
    const draft = store.abortableDraftRestore;
    if (!draft) return false;
    store.abortableDraftRestore = null;
    const at = store.messages.findIndex((m) => m.id === draft.userMessageId);
    if (at < 0 || draft.turnHadEffects) return false;
    const after = store.messages.slice(at + 1);
    if (after.some((m) => m.type === "tool" || m.type === "error" || (m.type === "assistant" && m.content.trim() !== ""))) return false;
    store.messages = store.messages.slice(0, at);
    // A conversation whose only turn was taken back leaves nothing on disk.
    if (at === 0) void deleteConversationById(store.convId).catch((err) => console.warn("[chat] suppression de la conversation vide échouée:", err));
    store.inputText = draft.text;
    store.attachedImages = draft.images;
    store.attachedDocs = draft.docs;
    store.thinkingActive = false;
    store.thinkingText = "";
    store.thinkingMsgId = null;
    defer(() => {
      const el = services.inputEl?.();
      if (!el) return services.focusInput?.();
      el.focus();
      el.setSelectionRange?.(el.value.length, el.value.length);
      fitField(el);
    });
    return true;
  }

  function stopGeneration(reason: AbortReason = "user_stop"): "deferred" | "stopped" {
    try {
      services.recordAbortDiagnostic?.(reason);
    } catch {
      /* diagnostics never block a stop */
    }
    void stopSpeech();
    const userStop = reason === "user_stop";
    if (userStop && store.uninterruptibleStep && !store.stopDeferred) {
      store.stopDeferred = true;
      store.messages.push(
        createSystemMessage(
          `⏸ Stop reçu : ${String(store.uninterruptibleStep)} ne s’interrompt pas. Le tour s’arrêtera à sa fin, sans appel au modèle. Stop à nouveau pour rendre la main tout de suite.`,
        ),
      );
      return "deferred";
    }
    store.stopDeferred = false;
    if (userStop) setAutoMode(store.convId, false);
    const restored = restoreDraftIfAbortBeforeAssistantStarted();
    abortWithReason(store.abortController, reason);
    store.abortController = null;
    clearPendingChoiceOnStop();
    services.cancelMockStream?.();
    const last = store.messages.at(-1);
    if (!restored && last && last.type === "assistant" && last.streaming) {
      services.cancelStreamDrain?.();
      services.flushStreamBuffer?.();
      const flushed = store.messages.at(-1) ?? last;
      store.messages = [
        ...store.messages.slice(0, -1),
        { ...flushed, streaming: false, interrupted: true, stopReason: reason === "stall_recovery" ? "internal_abort" : "user_interrupted" },
      ];
    }
    reconcileOrphanToolBlocks(store, "abort");
    if (userStop) pauseQueueOnStop(store);
    store.chatState = "idle";
    releasePending();
    breakTurnLock(store);
    return "stopped";
  }

  function teardownActiveGeneration(reason: AbortReason | string = "new_conversation"): void {
    abortWithReason(store.abortController, reason as AbortReason);
    store.abortController = null;
    services.cancelMockStream?.();
    services.cancelStreamDrain?.();
    store.streamBuffer = "";
    releasePending();
    clearPendingChoiceOnStop();
    breakTurnLock(store);
  }

  function resetTransientAutoHandoverState(): void {
    store.pendingHandoverRequest = null;
    store.autoContextHandoverStatus = "idle";
    store.autoHandoffBootstrapActive = false;
    store.pendingAutoHandoffText = null;
    store.pendingHandoffQueuedSends = [];
  }

  function resetActivity(): void {
    store.convStartedAt = null;
    store.convLastActivityAt = null;
    store.toolCount = 0;
    store.errorCount = 0;
  }

  function newConversation(): void {
    teardownActiveGeneration("new_conversation");
    resetTransientAutoHandoverState();
    store.messages = [];
    store.convId = generateConvId();
    store.runBashCwd = null;
    store.convTitle = "";
    store.convTitleSource = null;
    store.messageIndex = 0;
    store.chatState = "idle";
    setExecutionMode(store, store.executionMode, DEFAULT_SYSTEM);
    store.trustMode = store.trustDefault();
    resetActivity();
    store.attachedImages = [];
    store.attachedDocs = [];
    store.queuedSends = [];
    store.queuedSendsPaused = false;
    store.sessionState = null;
    store.keFixExecutor = false;
    store.managerLoopActive = false;
    store.chirurgienModeActive = false;
    store.handoverState = "none";
    store.handoverSourceConvId = null;
    store.handoverGroupTitle = null;
    store.handoverGroupPage = null;
    try {
      globalThis.localStorage?.removeItem("zentrova.pendingStartupBootstrap");
    } catch {
      /* no storage */
    }
    clearPersistedConversation();
    services.tabs.persistSession();
    emit("conv_reset", { conv_id: store.convId });
  }

  async function loadConversationLocallyFromHistory(convId: string): Promise<void> {
    teardownActiveGeneration("load_conversation");
    resetTransientAutoHandoverState();
    const body = await loadConversationWithBody(convId);
    if (!body) {
      const report = reportUserFacingError("history", new Error(`Conversation introuvable : ${convId}`), { code: "conv_not_found" });
      if (report.userMessage) store.messages.push(createErrorMessage(report.userMessage, report.code));
      return;
    }
    store.showHistory = false;
    applyBody(body);
    const projectPath = typeof body.projectPath === "string" ? body.projectPath : "";
    store.projectPath = projectPath;
    store.projectDocs = [];
    if (projectPath) void restoreProject(body.convId);
    store.trustMode = body.trustMode === true ? true : store.trustDefault();
    store.keFixExecutor = body.keFixExecutor === true;
    store.managerLoopActive = body.managerLoopActive === true;
    store.chirurgienModeActive = body.chirurgienModeActive === true;
    resetActivity();
    store.streamBuffer = "";
    store.geminiThoughtSignature = null;
    store.sessionState = null;
    store.handoverState = "none";
    store.handoverSourceConvId = null;
    services.reloadSessionState?.(store.convId);
    emit("conv_loaded", { conv_id: store.convId, n_messages: store.messages.length });
    services.tabs.persistSession();
    services.scrollToBottomInstant?.();
    services.focusInput?.();
  }

  function applyBody(body: ConversationBody): void {
    store.messages = sanitizeRestoredMessages(body.messages ?? []) as typeof store.messages;
    syncNextMsgIdFromConv(body);
    store.convId = body.convId;
    store.convTitle = typeof body.title === "string" ? body.title : "";
    store.convTitleSource = typeof body.titleSource === "string" ? body.titleSource : null;
    store.messageIndex = typeof body.messageIndex === "number" ? body.messageIndex : 0;
    if (typeof body.model === "string" && body.model) store.selectedModel = body.model;
    store.chatState = "idle";
    store.queuedSends = [];
    store.queuedSendsPaused = false;
    const split = splitSystemPrompt(body.systemPrompt as string | undefined, body.userContext as string | undefined);
    store.systemPrompt = split.system || DEFAULT_SYSTEM;
    store.userContext = split.userContext;
    store.executionMode = executionModeOf(store.systemPrompt);
    store.injectedDocs = Array.isArray(body.injectedDocs) ? [...body.injectedDocs] : [];
    store.runBashCwd = typeof body.runBashCwd === "string" ? body.runBashCwd : null;
    restoreReasoningSnapshot(body);
  }

  async function restoreProject(convId: string): Promise<void> {
    // The refresh writes only while the view still shows the same conversation.
    const same = () => store.convId === convId;
    await hydrateProjectDocs(store, { scheduleSave: () => same() && saveConversation(store.saveArgs()) });
  }

  async function loadConversationFromHistory(convId: string): Promise<void> {
    if (convId === store.convId) {
      store.showHistory = false;
      services.focusInput?.();
      return;
    }
    const windows = services.windows;
    if (windows && (await showInOwningWindow(convId, () => (store.showHistory = false), windows))) return;
    await loadConversationLocallyFromHistory(convId);
  }

  async function reloadConversationFromDisk(convId: string): Promise<void> {
    evictConversationBody(convId);
    await loadConversationLocallyFromHistory(convId);
  }

  const persistShutdownCheckpoint = (() => {
    const run = createCoalescingRunner(async (flush) => {
      services.flushStreamBuffer?.();
      saveShutdownCheckpoint(store.saveArgs());
      if (flush) flushPendingSaves();
      await awaitPendingDiskWrites();
    });
    return async (flush = false): Promise<void> => {
      if (store.messages.length === 0) return;
      await run(flush);
    };
  })();

  async function captureGitSnapshot(projectPath: string | null | undefined): Promise<string | null> {
    if (!projectPath) return null;
    try {
      const r = await invoke<{ stdout?: string; exit_code?: number | null }>("exec_bash", {
        args: {
          command: "git status --short -b",
          project_path: projectPath,
          cwd: projectPath,
          timeout_ms: GIT_SNAPSHOT_TIMEOUT_MS,
          id: `handoff-git-${now()}`,
          conv_id: null,
          promote_on_timeout: false,
        },
      });
      if (!r || r.exit_code !== 0) return null;
      const out = (r.stdout ?? "").trim();
      return `cwd: ${projectPath}\n${out || "(working tree clean)"}`;
    } catch {
      return null;
    }
  }

  async function createCompactHandoffTab(
    reason = "contexte dépassé",
    sourceConvId?: string | null,
    options: { intent?: "relay" | "resume" } = {},
  ): Promise<HandoffTab> {
    const intent = options.intent ?? "relay";
    const ownState = store.sessionState as (SessionStateDoc & { conv_id?: string }) | null;
    const source = sourceConvId || ownState?.conv_id || store.convId;
    const own = source === store.convId;
    let ss: Record<string, any> | null = own ? store.sessionState : null;
    if (!own) {
      try {
        ss = (await invoke<{ state?: Record<string, any> | null }>("session_state_read", { convId: source }))?.state ?? null;
      } catch {
        ss = null;
      }
    }
    const title = own
      ? store.convTitle || ss?.nom || ss?.sujet || ""
      : ss?.nom || ss?.sujet || `Conversation ${source.slice(0, 8)}`;
    const projectPath = store.projectPath || services.currentProjectPath?.() || "";
    const git = await captureGitSnapshot(projectPath);
    const { buildResumeSummary } = await loadPart(resumeSummary);
    const summary = buildResumeSummary({
      sourceConvId: source,
      title,
      model: store.selectedModel,
      projectPath,
      runBashCwd: store.runBashCwd,
      sessionState: ss,
      messages: own ? store.messages : [],
      reason,
      gitSnapshot: git,
    });
    const tabId = services.tabs.createTabFromHandoff(summary.text, summary.title, source, true);
    const target = services.tabs.getStore(tabId);
    if (!target || !target.convId || target.convId === source || target === store) throw new Error(NO_DISTINCT_TARGET_TEXT);

    copyConversationSettings(source, target.convId);
    // A conversation resumed in a new tab starts outside any group: nothing waits on its source.
    if (intent === "resume") target.handoverSourceConvId = null;
    const sourceStore = services.tabs.getStoreByConvId(source) ?? (own ? store : null);
    if (sourceStore && sourceStore.autoContextHandoverStatus === "in_progress") {
      const pending = sourceStore.pendingHandoffQueuedSends.length ? sourceStore.pendingHandoffQueuedSends : sourceStore.queuedSends;
      target.pendingHandoffQueuedSends = pending.filter((q) => String((q as { text?: unknown }).text ?? "").trim() !== "/ke-handover");
      sourceStore.pendingHandoffQueuedSends = [];
      sourceStore.queuedSends = [];
    }

    target.sessionState = ss ? { ...ss, conv_id: target.convId } : null;
    try {
      const reply = await invoke<{ is_error?: boolean; content?: string; state?: Record<string, any> | null }>("session_state_copy_to", {
        fromConvId: source,
        toConvId: target.convId,
        handover: intent !== "resume",
        ...(intent === "resume"
          ? {}
          : { convgroupTitle: sourceStore?.handoverGroupTitle || ss?.convgroup_title || title || ss?.nom || ss?.sujet || `Conversation ${source.slice(0, 8)}` }),
      });
      if (reply?.is_error) throw new Error(reply.content || "copie session_state refusée");
      if (reply?.state) target.sessionState = reply.state;
    } catch (err) {
      await services.tabs.closeTab(tabId);
      throw new Error(`Session state non copié : ${errorText(err)}`);
    }
    // The handover copy placed the source in its group: take its document before the caller reads it.
    if (intent !== "resume" && sourceStore) {
      try {
        const read = await invoke<{ state?: Record<string, any> | null }>("session_state_read", { convId: source });
        if (read?.state) sourceStore.sessionState = read.state;
      } catch {
        /* the change event brings it too */
      }
    }

    target.pendingAutoHandoffText = summary.text;
    try {
      globalThis.dispatchEvent?.(new CustomEvent("zentrova:start-handoff-bootstrap", { detail: { convId: target.convId } }));
    } catch {
      /* no event target */
    }
    return { title: summary.title, tabId, convId: target.convId };
  }

  function appendContextHandoffNotice(): void {
    if (store.messages.some((m) => m.type === "system" && m.systemAction === CONTEXT_HANDOFF_ACTION)) return;
    store.messages.push(
      createSystemMessage(CONTEXT_HANDOFF_NOTICE, { action: CONTEXT_HANDOFF_ACTION, actionLabel: "Reprendre dans un nouvel onglet", tone: "warn" }),
    );
  }

  const lifecycle = {
    captureGitSnapshot,
    createCompactHandoffTab,
    appendContextHandoffNotice,
    persistShutdownCheckpoint,
    restoreDraftIfAbortBeforeAssistantStarted,
    stopGeneration,
    teardownActiveGeneration,
    resetTransientAutoHandoverState,
    newConversation,
    loadConversationLocallyFromHistory,
    loadConversationFromHistory,
    reloadConversationFromDisk,
  };
  registerLifecycle(store, lifecycle);
  return lifecycle;
}

export type ConversationLifecycle = ReturnType<typeof createConversationLifecycle>;

/**
 * While a turn runs the shutdown checkpoint is written at once and then every period; the
 * returned stop ends the timer. Idle conversations rely on the debounced save instead.
 */
export function startBusyCheckpoints(
  checkpoint: () => Promise<void>,
  periodMs: number,
  timers: { setInterval: typeof setInterval; clearInterval: typeof clearInterval } = globalThis,
): () => void {
  const write = () => void checkpoint().catch((err) => console.warn("[chat] checkpoint échoué:", err));
  write();
  const handle = timers.setInterval(write, periodMs);
  return () => timers.clearInterval(handle);
}

/** Parks a trace in the page journal; a failing journal is ignored. */
export function traceChatQueue(detail: Record<string, unknown>): void {
  try {
    recordPageParkEvent("chat_queue", detail);
  } catch {
    /* traces never fail their caller */
  }
}
