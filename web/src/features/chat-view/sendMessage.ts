// The send path of a tab: the send flow bound to the tab's store and its own "!" runner.
import { loadPart } from "$lib/ui";
import { sealComposerEditHistories } from "$features/dictation-door";
import {
  sendFlowPart,
  projectOpenTracker,
  startTurnLock,
  holdsTurnLock,
  releaseTurnLock,
  type ChatRunners,
  type ContextBuildPort,
  type SendFlow,
  type SendFlowDeps,
  type SendOptions,
} from "$features/send-flow";
import { createErrorMessage, isBusyState } from "$features/chat";
import { summarizeAttachedDocs, type AttachedDoc } from "$features/dropped-files";
// The data readers load at the first attached data file.
const dataReaders = () => import("$features/data-tables");
import { consumeConvJobResults, drainBgForInjection } from "$features/agent-loop";
import { desktopRepoForSend, fixRepositoryFor, pickFixRepository } from "$features/fix-gates";
import { openProjectWithDocs } from "$features/projects";
import type { ChatStore } from "$features/chat-store";
import { tabsState, tabSlashDeps, tabSlashPorts } from "$features/tabs";
import { runBashFromInput, openProjectByPathAndWait, markPressedSend, requeueUnsent } from "$features/composer";
import type { SlashRunnerDeps } from "$features/composer";
import { recordStatuslineHabit } from "$features/statusline";
import { keAutoState } from "$features/ke-auto";
import { buildPreflightCommand, fixStart, runPreflight } from "$features/fix-preflight";
import { appSlot } from "$lib/appIdentity";
import type { LoopToolCall } from "$features/agent-loop";
import { tourSendGate } from "$features/guided-tour";
import { sendAsToolResult } from "./toolResultRewind";

export type { SendOptions, ChatRunners };

/** The send flow's needs, bound to a tab's store; the tab's own "!" runner fills its port. */
export type SendContext = Omit<SendFlowDeps, "store" | "handover" | "contextBuild"> & {
  store: ChatStore;
  /** The context build; left out, the real one (loaded with the flow); null sends the turn without it. */
  contextBuild?: ContextBuildPort | null;
  slash?: Partial<SlashRunnerDeps>;
  /** The `ask_user` gate pipeline of the view, where a resumed fix poses its merge card. */
  requestGateChoice?: (call: LoopToolCall) => Promise<{ answer?: string; invalid_call?: string }>;
};

// One tracker for the page: every tab's project opens go through the same events.
let projectOpens: ReturnType<typeof projectOpenTracker> | null = null;

/** The body of the send flow's preflight port: the command, then the fix start. */
async function startFix(store: ChatStore, ctx: SendContext, args: string): Promise<string | null> {
  const built = buildPreflightCommand({ args, projectPath: store.projectPath, toolRoot: fixRepositoryFor(store.convId, store.projectPath), callerSlot: appSlot() });
  if ("error" in built) {
    store.appendSystemMessage(`⛔ ${built.error}`);
    return null;
  }
  const tabId = () => tabsState.tabs.find((t) => t.store === store)?.id ?? "";
  // A fix start that cannot load does not start: the user reads why, and the model is not called.
  const start = await loadPart(fixStart).catch((err: unknown) => {
    store.appendSystemMessage(`⛔ ${err instanceof Error ? err.message : String(err)}`);
    return null;
  });
  if (!start) return null;
  return start.launchKeFix(built.command, {
    chatStore: store,
    currentProjectPath: () => store.projectPath,
    openProjectByPathAndWait: (path) => openProjectByPathAndWait({ tabId, currentProject: () => store.projectPath }, path),
    runKeFixAutoPreflight: (command, onProgress) => runPreflight(command, store.projectPath, store.convId, onProgress),
    requestToolUserChoice: (call) => ctx.requestGateChoice?.(call) ?? Promise.resolve({ invalid_call: "carte de merge indisponible dans cette vue" }),
  });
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

type FlowParts = Awaited<ReturnType<typeof sendFlowPart.load>>;

type Composer = Pick<ChatStore, "inputText" | "attachedImages" | "attachedDocs">;
const composerOf = ({ inputText, attachedImages, attachedDocs }: Composer): Composer => ({ inputText, attachedImages, attachedDocs });
const sameComposer = (a: Composer, b: Composer): boolean =>
  a.inputText === b.inputText && a.attachedImages === b.attachedImages && a.attachedDocs === b.attachedDocs;

export function createSendMessage(ctx: SendContext) {
  const store = ctx.store;
  const slash = tabSlashPorts(store, { ...tabSlashDeps(store), ...ctx.slash });
  // Made with the tab, not with its flow: a project opening before the first send is counted.
  const projectLoad = (projectOpens ??= projectOpenTracker());
  const createFlow = ({ createSendFlow, turnAttachments, contextBuild }: FlowParts): SendFlow => createSendFlow({
    store,
    runners: ctx.runners,
    getApiKey: ctx.getApiKey,
    contextBuild: ctx.contextBuild === undefined ? contextBuild : ctx.contextBuild,
    ports: {
      tourSendGate: (text) => tourSendGate(store, text),
      runBashFromInput: (text) => runBashFromInput(store, text, (convId) => tabsState.getStoreByConvId(convId)),
      drainPendingForInjection: (convId) => drainBgForInjection(convId),
      attachedDocBlocks: async (docs) => summarizeAttachedDocs(docs as AttachedDoc[]),
      turnAttachments: (text, projectPath) =>
        turnAttachments(text, projectPath, undefined, async (path, bytes) => (await (await dataReaders()).profileDataFile(path, bytes)).text),
      isMultiVariantLaunch: (text) => multiVariant?.isMultiVariantLaunch(text) ?? null,
      runMultiVariantLaunch: (text) => (multiVariant ? multiVariant.runMultiVariantLaunch(text) : Promise.reject(new Error("lanceur indisponible"))),
      recordUsageHabits: () => recordStatuslineHabit(store),
      sealComposerUndo: () => sealComposerEditHistories(),
      welcomeMissionPending: () => store.welcomeMissionPending,
      convJobResults: (convId) => {
        const block = consumeConvJobResults(convId);
        return block ? [block] : [];
      },
      resolveDesktopRepo: () => desktopRepoForSend(),
      runKeFixAutoPreflight: (_convId, args) => startFix(store, ctx, args),
      projectLoad,
      armAutoModeBootstrap: () => keAutoState().markBootstrapPending(),
      endAutoModeBootstrapWait: () => keAutoState().clearBootstrapPending(),
      // The user's next message after a proposal is its validation.
      validateProposedTaskList: () => keAutoState().validate(),
      openProject: async (path) => void (await openProjectWithDocs(store, path, "keFix")),
      ...slash.ports,
      ...ctx.ports,
    },
  });
  // The flow loads at the tab's first send; a chunk that cannot load leaves the typed text in the
  // composer and says why in the transcript.
  let flow: SendFlow | null = null;
  let loading: Promise<SendFlow | null> | null = null;
  const loadFlow = (): Promise<SendFlow | null> =>
    (loading ??= loadPart(sendFlowPart)
      .then(
        (part) => (flow ??= createFlow(part)),
        (err) => {
          store.messages = [...store.messages, createErrorMessage(err instanceof Error ? err.message : String(err))];
          return null;
        },
      )
      .finally(() => (loading = null)));

  // Till its flow is there, a send holds the tab from its press as any send being prepared does:
  // the composer queues what is pressed next (not the pressed text again) and a stop drops it.
  // The flow then reads the composer as it was at the press, and what was typed since is put back.
  async function sendOnceLoaded(options: SendOptions): Promise<void> {
    // Another send holds the tab: once loaded, the flow judges this one as any send made meanwhile.
    if (isBusyState(store.chatState) || store.sendInFlight) return (await loadFlow())?.sendMessage(options);
    const gen = startTurnLock(store);
    const own = options.syntheticText === undefined && options.queuedPayload === undefined;
    const pressed = composerOf(store);
    const unmark = own ? markPressedSend(store) : () => {};
    try {
      const loaded = await loadFlow();
      unmark();
      if (!loaded || !holdsTurnLock(store, gen)) {
        if (options.queuedPayload) requeueUnsent(store, options.queuedPayload);
        return;
      }
      const since = composerOf(store);
      if (!own || sameComposer(since, pressed)) return await loaded.sendMessage(options, gen);
      Object.assign(store, pressed);
      const turn = loaded.sendMessage(options, gen);
      Object.assign(store, since);
      await turn;
    } finally {
      unmark();
      releaseTurnLock(store, gen);
    }
  }

  // One repository choice at a time: a press made during it waits for it instead of choosing again.
  let picking: Promise<unknown> | null = null;
  // A rewind to a tool result takes the next plain send as that tool's result.
  const sendMessage = async (options: SendOptions = {}): Promise<void> => {
    if (store.toolResultRewind && (await sendAsToolResult(store, options, { runners: ctx.runners, getApiKey: () => ctx.getApiKey() }))) return;
    // A `/ke-fix` in an open project chooses its repository first (the project itself unless the
    // maker's desktop repository is found); without a project the send flow's own step asks.
    const typed = options.syntheticText ?? options.queuedPayload?.text ?? store.inputText;
    if (store.projectPath && /^\/ke-fix(?:\s|$)/.test(typed.trim()))
      await (picking ??= pickFixRepository(
        { convId: store.convId, appendSystemMessage: (text) => store.appendSystemMessage(text) },
        store.projectPath,
        async (path) => void (await openProjectWithDocs(store, path, "keFix")),
      )
        .catch((err) => console.warn("[ke-fix] choix du dépôt échoué:", err))
        .finally(() => (picking = null)));
    return flow ? flow.sendMessage(options) : sendOnceLoaded(options);
  };
  // Nothing is parked before the flow has run once.
  const replayParkedSend = (): Promise<void> => flow?.replayParkedSend() ?? Promise.resolve();
  return { sendMessage, replayParkedSend, liveApplySlashCommand: slash.liveApplySlashCommand };
}
