// The machinery behind one tab's view, wired to one another: the conversation's lifecycle, the
// chat runners and their finish, the repair gates, the autonomous mode's next step, the handover
// triggers, send block and validation, the context warnings, the takeover, the send path and the
// delivery of self-wakes. The view only hands it the elements it draws.
import { bgJobs, lazyChatRunners, createKeAutoContinue, createWakeDelivery, hasParkedWake, roundHold, type TurnFinishContext } from "$features/agent-loop";
import { keAutoState } from "$features/ke-auto";
import {
  createHandoverTriggers,
  createHandoverValidation,
  createSendBlock,
  contextPressure,
  handoverReminderRatio,
  installTurnStallWatchdog,
  pressureWindow,
  wakeScheduler,
  startHandover,
  startHandoverFromView,
  VALIDATION_ORIGIN,
  type HandoverPorts,
} from "$features/agent-guards";
import { abortWithReason, chatApiBase, chatPorts, createSystemCard, createSystemMessage, getApiKey, isAutoMode, isBusyState, renameConversation } from "$features/chat";
import { recordPageParkEvent } from "$lib/diagnostics";
import { liveWindowRouting } from "$lib/multiWindow";
import { tabsState, createConversationLifecycle, createTakeover, registerConvSend, traceChatQueue } from "$features/tabs";
import { requestSandboxEscalation, requestToolApproval, requestModelUserChoice, requestToolUserChoice, syncPickersWithText } from "$features/composer";
import { reconcileOrphanToolBlocks, type ChatStore, type ConvRound } from "$features/chat-store";
import { ensureSkillCatalog, skillsStore, startSkillsWatcher } from "$features/skills";
import { restoreRepairCardsAfterReload, type RecoveryStore } from "$features/repair-recovery";
import { createLazyMockStreamRunner } from "$features/mock-stream";
import { afterSecondFrame } from "$lib/ui";
import { createGatePipeline } from "$features/fix-gates";
import { answerFreeProject, welcomeJourney, FREE_PROJECT_OPTIONS, FREE_PROJECT_QUESTION } from "$features/welcome";
import { createSendMessage, type SendOptions } from "./sendMessage";
import { createContextWarnings } from "./contextWarnings";
import { runIdleWork, runSystemAction, successorConvId, type RunnableWork } from "./idleWork";
import { createStreamFlush } from "./streamFlush";
import { createProjectDigest } from "./projectDigest";
import { foldBgJobs } from "./bgFold";
import { flushWakeNotices } from "./wakeNotices";

export interface ViewHooks {
  store: ChatStore;
  tabId: string;
  inputEl(): HTMLTextAreaElement | undefined;
  focusInput(): void;
  scrollToBottomInstant(): void;
  reloadSessionState(convId: string): void;
}

const fire = (name: string, detail?: Record<string, unknown>) => window.dispatchEvent(new CustomEvent(name, { detail }));

export function createTabMachinery(hooks: ViewHooks) {
  const { store, focusInput } = hooks;
  // Streamed text reaches the last message at most once per 32 ms.
  const streamFlush = createStreamFlush(store, {
    mark: (name, length) => {
      try {
        performance.mark(name, { detail: { length } });
      } catch {
        /* marks are a diagnostic */
      }
    },
  });
  // The developer aid "zentrova:mock-stream" plays its reply into the active tab.
  const mockStream = createLazyMockStreamRunner(store);
  const lifecycle = createConversationLifecycle({
    store,
    tabs: tabsState,
    flushStreamBuffer: () => streamFlush.flush(),
    cancelStreamDrain: () => streamFlush.cancel(),
    emitApiEventSafe: (name, data) => fire("zentrova:api-event", { name, data }),
    focusInput,
    inputEl: hooks.inputEl,
    scrollToBottomInstant: hooks.scrollToBottomInstant,
    cancelMockStream: () => mockStream.cancel(),
    reloadSessionState: hooks.reloadSessionState,
    windows: liveWindowRouting,
  });
  const { stopGeneration } = lifecycle;

  // Notices of wakes armed during the turn, shown when it ends.
  const pendingWakeNotices = new Map<string, string>();
  const finish: TurnFinishContext = {
    store,
    pendingWakeNotices,
    focusInput,
    sweptToolIds: store.sweptToolIds,
    flushStreamBuffer: () => streamFlush.flush(),
    reconcileOrphanToolBlocks: (reason) => reconcileOrphanToolBlocks(store, reason),
    appendContextHandoffNotice: () => lifecycle.appendContextHandoffNotice(),
    drainParkedWakes: () => wakeDelivery.drainParked(),
  };
  // `ask_user` goes through the repair gates first: a gate is checked, drawn and answered there.
  const gates = createGatePipeline({
    store,
    ask: (call) => requestToolUserChoice(store, call),
    apiKey: getApiKey,
    makerBase: () => chatApiBase,
    skills: () => skillsStore.catalog,
    stop: () => void stopGeneration("user_stop"),
  });
  const runners = lazyChatRunners(
    {
      chatStore: store,
      requestToolApproval: (call) => requestToolApproval(store, call),
      createCompactHandoffTab: (reason, sourceConvId) => createTarget(reason, sourceConvId),
      requestSandboxEscalation: (call, blocked) => requestSandboxEscalation(store, call, blocked),
      requestToolUserChoice: (call) => requestModelUserChoice(store, call, gates),
      handoverPorts: { storeOf: (convId) => tabsState.getStoreByConvId(convId) },
      get welcomeMissionPending() {
        return store.welcomeMissionPending;
      },
      stream: streamFlush,
      takeContextWarningForLlm: () => contextWarnings.take(store.convId),
      maybeKeAutoContinue: (toolRan) => keAutoContinue(toolRan),
    },
    finish,
  );
  // The autonomous mode goes on by itself once a turn is over: the next task, or the checkout.
  const keAutoContinue = createKeAutoContinue({
    state: keAutoState,
    isIdle: () => !isBusyState(store.chatState),
    projectPath: () => store.projectPath,
    wakePending: () => hasParkedWake(store.convId) || wakeScheduler().pendingFor(store.convId).length > 0,
    appendSystemMessage: (text) => store.appendSystemMessage(text),
    sendCheckout: (text) => {
      store.inputText = text;
      void sendMessage();
    },
    sendSynthetic: (text, origin) => void sendMessage({ syntheticText: text, origin }),
  });
  // The handover machinery of this view: decisions at each round, the source's send block.
  const handoverPorts: HandoverPorts = { storeOf: (convId) => tabsState.getStoreByConvId(convId) };
  const createTarget = (reason: string, sourceConvId: string) => lifecycle.createCompactHandoffTab(reason, sourceConvId);
  const fromView = (sourceConvId: string) => startHandoverFromView({ sourceConvId, createTarget }, handoverPorts);
  const triggers = createHandoverTriggers(store, {
    tabCount: () => tabsState.tabs.length,
    forceRatio: () => handoverReminderRatio(store.convId),
    emitParkEvent: recordPageParkEvent,
  });
  const sendBlock = createSendBlock(store);
  const contextWarnings = createContextWarnings({
    appendSystemMessage: (text) => store.appendSystemMessage(text),
    reportError: (code, text) => chatPorts.reportErrorCheckpoint(code, text, null),
    forceRatio: () => handoverReminderRatio(store.convId),
  });
  const takeover = createTakeover({
    store,
    tabs: tabsState,
    createTab: (reason, sourceConvId) => lifecycle.createCompactHandoffTab(reason, sourceConvId, { intent: "resume" }),
    choose: (question, options) => requestToolUserChoice(store, { id: `takeover-${Date.now()}`, name: "ask_user", input: { question, options } }),
  });
  const { sendMessage, replayParkedSend, liveApplySlashCommand } = createSendMessage({
    store,
    runners,
    getApiKey,
    slash: { takeover: (args) => takeover.run(args) },
    requestGateChoice: (call) => gates.requestUserChoice(call),
    ports: {
      resetComposerHeight: () => {
        const el = hooks.inputEl();
        if (el) el.style.height = "30px";
      },
      checkSend: (_convId, isHandoverSend) => sendBlock.check(isHandoverSend),
      contextWarningPending: () => contextWarnings.isPending(store.convId),
      takeContextWarningForLlm: () => contextWarnings.takePending(),
      startAutoContextHandover: (convId) => {
        const source = tabsState.getStoreByConvId(convId);
        if (source) source.autoContextHandoverStatus = "scheduled";
        void fromView(convId);
      },
    },
  });

  // The review of the handover plan, as this tab's target or source part requires (the target's
  // resume text goes through the composer's events).
  const validation = createHandoverValidation(
    store,
    {
      send: (text) => sendMessage({ syntheticText: text, origin: VALIDATION_ORIGIN }),
      wakeBody: () => tabsState.rehydrateConvBody(store.convId),
    },
    {
      storeOf: (convId) => tabsState.getStoreByConvId(convId),
      transferWakes: (from, to) => wakeScheduler().transferConv(from, to),
      cancelWakes: (convId) => void wakeScheduler().cancelAll(convId),
      closeTabOf: async (convId) => {
        const tab = tabsState.tabs.find((t) => t.store.convId === convId);
        if (tab) await tabsState.closeTab(tab.id);
      },
      rename: (convId, title) => renameConversation(convId, title, "manual"),
      stopAsUser: (s) => abortWithReason(s.abortController, "user_stop"),
      emitParkEvent: recordPageParkEvent,
    },
  );

  // Self-wakes of this conversation are sent as synthetic turns once the chat is free.
  const wakeDelivery = createWakeDelivery({
    convId: () => store.convId,
    isBusy: () => isBusyState(store.chatState) || store.sendInFlight || !!store.pendingApproval || !!store.pendingEscalation,
    handedOver: () => (store.handoverState === "done" ? { successor: successorConvId(store.convId, store.sessionState?.convgroup_members) } : null),
    sleeping: () => store.deepSleeping || store.rehydrating,
    rehydrate: () => tabsState.rehydrateConvBody(store.convId),
    autoModeOn: () => isAutoMode(store.convId),
    appendSystemMessage: (text) => store.messages.push(createSystemMessage(text)),
    sendSynthetic: (text) => sendMessage({ syntheticText: text, origin: "synthetic:self_wake" }),
    sendAutoMode: (text) => sendMessage({ syntheticText: text, origin: "synthetic:auto_mode" }),
    traceDropped: traceChatQueue,
  });

  // Rewinding a conversation is not offered yet: every request answers why.
  const rewindMessage = async (_messageId: string | number, _resumeInPanel: boolean) => ({ ok: false, error: "Rewind indisponible pendant un tour en cours." });

  return {
    streamFlush,
    mockStream,
    lifecycle,
    stopGeneration,
    sendMessage,
    replayParkedSend,
    liveApplySlashCommand,
    gates,
    triggers,
    validation,
    wakeDelivery,
    rewindMessage,

    // The welcome screen's project flow: a recent project or the composer's picker, then the digest.
    projectFlow: createProjectDigest({
      tabId: hooks.tabId,
      store,
      sendMessage: (options) => sendMessage(options),
      openProjectPicker: () => {
        store.inputText = "/open ";
        syncPickersWithText({ store, replay: null, tabId: () => hooks.tabId, setField: (t) => (store.inputText = t) });
        focusInput();
      },
      projectPickerOpen: () => store.openProjectPickerOpen,
    }),

    /** Background jobs end the live shell cards and time the tool calls of this conversation. */
    foldJobs(onLoad: boolean): void {
      const next = foldBgJobs(store.messages, bgJobs.jobs, Date.now(), onLoad);
      if (next) store.messages = next;
    },

    flushWakeNotices: (): void =>
      flushWakeNotices(
        pendingWakeNotices,
        (windowMs) => wakeScheduler().hasPendingSoon(store.convId, windowMs),
        (text) => store.appendSystemMessage(text),
      ),

    watchStalls: () =>
      installTurnStallWatchdog({
        store,
        emitParkEvent: recordPageParkEvent,
        stopGeneration,
        drainParkedWakes: () => wakeDelivery.drainParked(),
        createSystemMessage: (text) => createSystemMessage(text),
        roundHoldSince: (convId) => roundHold.held().find((h) => h.convId === convId)?.since ?? null,
      }),

    /** The registration that lets other features send here also checks the repair cards restored after a reload. */
    restoreRepairCards: (convId: string) =>
      restoreRepairCardsAfterReload(
        convId,
        { send: (options) => sendMessage(options), stop: (reason) => stopGeneration(reason), rewind: () => rewindMessage("", false) },
        store as unknown as RecoveryStore,
        (text) => sendMessage({ syntheticText: text, origin: "synthetic:repair_resume" }),
        // The restored question is posed as the model's was: a gate is checked, drawn and written.
        async (question) => {
          const reply = await requestModelUserChoice(store, question, gates);
          if (reply.invalid_call) throw new Error(reply.invalid_call);
          return { answer: reply.answer ?? "" };
        },
        registerConvSend,
      ),

    /** Each recorded round feeds the handover decision and the ceiling notice. */
    onRound(last: ConvRound): void {
      const limit = Number(last.contextLimit);
      const entry = store.availableModels.find((m) => m?.id === store.selectedModel);
      contextWarnings.onRound(store.convId, store.selectedModel, contextPressure(last.usage, entry, store.selectedModel, { viaCodex: store.codexEnabled }));
      triggers.onRound(store.lastContextTokens, Number.isFinite(limit) ? pressureWindow(entry, store.selectedModel, limit) : NaN, limit);
      sendBlock.onRound();
    },

    runIdleWork: (work: RunnableWork) =>
      runIdleWork(work, {
        store,
        triggers,
        startHandover: (sourceConvId) => startHandover({ sourceConvId, createTarget }, handoverPorts),
        startHandoverFromView: fromView,
        sendMessage,
      }),

    runSystemAction: (action: string) =>
      runSystemAction(action, {
        convId: () => store.convId,
        startHandoverFromView: fromView,
        resumeBlockedHandover: () => validation.resumeBlockedHandover(),
        cancelBlockedHandover: () => validation.cancelBlockedHandover(),
        openConversation: (convId) => tabsState.openConversation(convId, (note) => store.appendSystemMessage(note)),
        dispatch: (name) => fire(name),
      }),

    /** The person's own words also feed the weekend subject's changes of mind. */
    sendFromComposer(options?: SendOptions): Promise<void> {
      const own = !store.welcomeMissionPending && options?.syntheticText === undefined && !(options?.origin ?? "").startsWith("synthetic:");
      const text = (options?.queuedPayload?.text ?? store.inputText).trim();
      if (own && text && !text.startsWith("/")) welcomeJourney().noteUserText(text);
      return sendMessage(options);
    },

    /** "Mon projet": start from zero in a blank welcome project, or open one of the person's own. */
    async offerFreeProject(): Promise<void> {
      if (store.pendingUserChoice) return;
      const question = { question: FREE_PROJECT_QUESTION, options: FREE_PROJECT_OPTIONS };
      const { answer } = await requestToolUserChoice(store, { id: `welcome-free-${Date.now()}`, name: "ask_user", input: question });
      const text = await answerFreeProject(answer, welcomeJourney(), fire);
      if (text) store.messages = [...store.messages, createSystemCard(text)];
    },
  };
}

/**
 * The view's project skills: loaded, then kept current while the project stays (the view that
 * started last holds the one watcher). They wait for the frame's paint; the returned function stops.
 */
export function watchProjectSkills(projectPath: string): () => void {
  let stop: (() => void) | null = null;
  const cancel = afterSecondFrame(() => {
    void ensureSkillCatalog(projectPath);
    stop = startSkillsWatcher(projectPath);
  });
  return () => {
    cancel();
    stop?.();
  };
}
