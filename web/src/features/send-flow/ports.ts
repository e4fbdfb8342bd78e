// What the send flow stands on besides the tab's store: the context build, the runners, and the
// modules of other features, each optional so a missing one only skips its step.
import type { ModelMessage } from "$features/agent-loop";
import type { TranscriptMessage } from "$features/chat";
import type { TurnSendMarks } from "$lib/timing";
import type { MentionResolution } from "./mentions";
import type { CitedDataResult } from "./citedData";
import type { VisionImage } from "./visionFallback";

export interface ComposerImage {
  data?: string;
  media_type: string;
  name?: string;
  imgId?: string;
}

/** The tab's chat store as the send flow reads and writes it. */
export interface SendStore {
  convId: string;
  messages: TranscriptMessage[];
  inputText: string;
  attachedImages: ComposerImage[];
  attachedDocs: unknown[];
  chatState: "idle" | "streaming" | "error" | "awaiting_user";
  sendInFlight: boolean;
  turnLockGen: number;
  selectedModel: string;
  availableModels: any[];
  codexEnabled: boolean;
  executionMode: "agent" | "chat";
  systemPrompt: string;
  userContext: string;
  projectPath: string;
  runBashCwd: string | null;
  abortController: AbortController | null;
  streamBuffer: string;
  thinkingActive: boolean;
  thinkingText: string;
  thinkingCollapsed: boolean;
  thinkingMsgId: number | null;
  geminiThoughtSignature: string | null;
  pendingApproval: { resolve: (d: "reject") => void } | null;
  pendingEscalation: { resolve: (ok: boolean) => void } | null;
  sweptToolIds: Set<string>;
  stopNudgeCount: number;
  lastSterileText: string | null;
  loopBudgetSpent: number;
  autoHandoffBootstrapActive: boolean;
  contextHandoverRequired: boolean;
  handoverState: string;
  handoverGroupPage: unknown;
  memoryTurnActive: boolean;
  managerLoopActive: boolean;
  chirurgienModeActive: boolean;
  keFixExecutor: boolean;
  pendingBashContext: string[];
  historyNav: unknown;
  queuedSendsPaused: boolean;
  composerHistory: string[];
  showApiKeyDialog: boolean;
  abortableDraftRestore: DraftRestore | null;
  sessionState: Record<string, any> | null;
  injectedDocs: unknown[];
  agentMission?: unknown;
}

export interface DraftRestore {
  userMessageId: number;
  text: string;
  images: ComposerImage[];
  docs: unknown[];
  turnHadEffects: boolean;
}

export interface SendOptions {
  /** A text the application sends in the user's name, shown hidden. */
  syntheticText?: string;
  /** A note for the model, carried in the turn's `<sys>` prefix. */
  syntheticSystemPrefix?: string;
  queuedPayload?: { text: string; images?: ComposerImage[] };
  origin?: string;
  onUserAppended?: (messageId: number) => void;
  preserveDictation?: boolean;
}

/** The send flow's marks of one turn (epoch ms), with the preparation's own steps. */
export interface TurnMarks extends TurnSendMarks {
  prepDetailMarks: Record<string, number>;
}

export interface ChatRunners {
  runSimpleChat(controller: AbortController, apiKey: string, messages: unknown[], marks?: TurnMarks): Promise<void>;
  runAgenticChat(
    controller: AbortController,
    apiKey: string,
    baseMessages: ModelMessage[],
    projectPath: string,
    checkoutSkillActive?: boolean,
    userInitiated?: boolean,
    marks?: TurnMarks,
  ): Promise<void>;
}

/** A slash command as the command parser gives it. */
export interface SlashCommand {
  name: string;
  args: string;
  forwardToLLM: boolean;
  skillPath?: string;
  projectRoot?: string;
  formerName?: string;
  span?: unknown;
  /** A skill that reads or writes the project. */
  needsProject?: boolean;
  /** A repair skill that targets the maker's desktop repository. */
  targetsDesktopRepo?: boolean;
}

export interface Notice {
  text: string;
  action?: string;
  tone?: string;
  actionLabel?: string;
}

/** The context build's steps, under their own names. */
export type ContextBuildPort = Pick<
  import("$features/context-build").ContextBuild,
  "sharedLaunchContext" | "applyPreSendInjections" | "forwardedCommandGate" | "afterTurnCommandWarnings" | "autoModeBootstrap" | "stopOftenFlag"
>;

export interface BgInjection {
  id: string;
  command?: string;
  output: string;
  wakeText?: string;
  /** Where the job's output already sits in its run_bash result, when that card was updated in place. */
  frozenPointer?: string;
}

/** Modules of other features the flow calls; each may be absent. */
export interface SendFlowPorts {
  tourSendGate(text: string): "pass" | "scripted" | "refused";
  checkSend(
    convId: string,
    isHandoverSend: boolean,
    handoverRequired: boolean,
    _unused: null,
    opts: { handoverState: string; groupPage: unknown; allowSourceValidation: boolean },
  ): { blocked: boolean; showNotice?: boolean; noticeText?: string; systemReminderText?: string | null };
  stopDictation(): void;
  stopSpeech(): void;
  skillsCatalogueLoaded(projectPath: string): boolean;
  waitSkillsCatalogue(projectPath: string, timeoutMs: number): Promise<boolean>;
  sealComposerUndo(): void;
  endAutoModeBootstrapWait(): void;
  armAutoModeBootstrap(): void;
  validateProposedTaskList(): void;
  parseSlashCommand(text: string): SlashCommand | null;
  isMultiVariantLaunch(text: string): { id8: string; count: number } | null;
  runMultiVariantLaunch(text: string): Promise<string>;
  runSlashCommand(command: SlashCommand): Promise<void> | void;
  startAutoContextHandover(convId: string): void;
  runBashFromInput(text: string): Promise<void> | void;
  resolveDesktopRepo(): Promise<{ path: string; label: string } | null>;
  openProject(path: string): Promise<void> | void;
  recordUsageHabits(facts: { model: string; projectPath: string; mode: string }): void;
  drainPendingForInjection(convId: string): Promise<BgInjection[]>;
  convJobResults(convId: string): string[];
  toolResultBudgetChars(): number;
  visionFallback(images: VisionImage[], apiKey: string, catalogue: readonly any[], selectedModelId: string): Promise<string>;
  turnAttachments(text: string, projectPath: string): Promise<{ mentions: MentionResolution; cited: CitedDataResult }>;
  attachedDocBlocks(docs: unknown[]): Promise<{
    blocks: string;
    notice: string | null;
    placeholder: string;
    files?: Array<{ name: string; path: string; label: string; state?: "error" | "unread" }>;
  }>;
  readSkillBody(skillPath: string, projectRoot: string | undefined): Promise<string>;
  /** The fix start's text for the model, or null when the send stops there. */
  runKeFixAutoPreflight(convId: string, args: string): Promise<string | null>;
  /** The page's project opens in flight. */
  projectLoad: import("./projectWait").ProjectLoadPorts;
  resetComposerHeight(): void;
  sessionStateUpdate(convId: string, op: Record<string, unknown>): Promise<unknown>;
  setStopOften(convId: string, on: boolean): void;
  putImage(image: ComposerImage): Promise<ComposerImage>;
  contextWarningPending(): boolean;
  /** The context warning the view keeps for the model's next request, handed over once. */
  takeContextWarningForLlm(): { convId: string; text: string } | null;
  contextBoundaryPingForLlm(): string | null;
  refreshMainDirtyWarning(reason: string): void;
  shortAnswerSuffix(messages: unknown[]): unknown[];
  scrollAfterPlaceholder(userMessageId: number): void;
  scheduleConversationSave(store: SendStore): void;
  emit(event: string, detail: Record<string, unknown>): void;
  welcomeMissionPending(): boolean;
}
