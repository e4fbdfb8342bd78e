// What the conversation view hands to the context build of a turn.
import type { TranscriptMessage } from "$features/chat";

export type ExecutionMode = "chat" | "agent";

/** The fields of a tab's chat store the context build reads and writes. */
export interface ContextStore {
  convId: string;
  executionMode: ExecutionMode;
  messages: TranscriptMessage[];
  systemPrompt: string;
  userContext: string;
  injectedDocs: unknown[];
  sessionState: Record<string, any> | null;
  runBashCwd: string | null;
  agentMission?: unknown;
  selectedModel: string;
  availableModels: any[];
  codexEnabled: boolean;
  memoryTurnActive?: boolean;
  abortController: AbortController | null;
  chatState: string;
}

/** A one-shot note for the model, kept for the conversation it was raised in. */
export interface PendingNote {
  convId: string;
  text: string;
}

export interface PendingDirtyWarning {
  convId: string;
  files: string[];
}

/** The send context: the tab's store, the project, and the one-shot notes the view keeps. */
export interface TurnSendContext {
  store: ContextStore;
  projectPath: string;
  /** The project path followed by "/doc", or "" without a project. */
  docFolder: string;
  noProjectReminderShownByConv: Set<string>;
  pendingPlanReminder: string | null;
  pendingContextWarningForLlm: PendingNote | null;
  pendingStopOftenErrorReminderForLlm: PendingNote | null;
  pendingMainDirtyWarningForLlm: PendingDirtyWarning | null;
  /** The current uncommitted files of the main worktree, by conversation. */
  mainDirtyFilesByConv: Map<string, string[]>;
  welcomeMissionPending: boolean;
  /** Merges a text into the last user message's prefix; the default edits `store.messages`. */
  appendSysPrefixToLastUser?: (text: string) => void;
  isStopOftenActive?: (convId: string) => boolean;
}

/** Times of the first-turn steps, for the send flow's diagnostics. */
export interface FirstTurnMarks {
  welcomeProbeDoneAt?: number;
  claudeMdDoneAt?: number;
  firstSystemNoticeAt?: number;
  docsCatalogDoneAt?: number;
}

export interface FirstTurnOptions {
  isFirstUserMessage: boolean;
  autoSystemExtra?: string | null;
  /** Named steps of the instruction-file scan and catalog collection are appended here. */
  detailMarks?: import("$features/project-context").DetailMark[];
}

export interface SharedLaunchOptions extends FirstTurnOptions {
  /** The multi-variant launch this conversation belongs to, if any. */
  launchId?: string | null;
}

export type CheckoutRegime = "welcome" | "git" | "simple";

export interface PreSendOptions {
  checkoutForwarded?: boolean;
  checkoutRegime?: CheckoutRegime | null;
  memoryForwarded?: boolean;
  handoverForwarded?: boolean;
  projectPath: string;
  /** The repair launch's mode: "stop_often" adds its initial reminder. */
  launchMode?: string | null;
}

export interface PreSendResult {
  checkoutRegime: CheckoutRegime | null;
  sessionReminderDoneAt: number | null;
  blocked: boolean;
}

export interface ForwardedGateResult {
  refusal: import("$features/chat").TranscriptMessage | null;
  checkoutForwarded: boolean;
  memoryForwarded: boolean;
}

export interface TurnFacts {
  /** The messages of the conversation after the turn. */
  messages: readonly TranscriptMessage[];
  userStopped: boolean;
  codex: boolean;
  checkoutForwarded?: boolean;
  checkoutRegime?: CheckoutRegime | null;
  memoryForwarded?: boolean;
  handoverForwarded?: boolean;
}

/** The one-shot notes of a turn context: what a tab keeps between its sends. */
export type TurnNotes = Omit<TurnSendContext, "store" | "projectPath" | "docFolder">;

/** A tab's notes before any send: nothing pending. */
export function emptyTurnNotes(noProjectReminderShownByConv: Set<string> = new Set()): TurnNotes {
  return {
    noProjectReminderShownByConv,
    pendingPlanReminder: null,
    pendingContextWarningForLlm: null,
    pendingStopOftenErrorReminderForLlm: null,
    pendingMainDirtyWarningForLlm: null,
    mainDirtyFilesByConv: new Map(),
    welcomeMissionPending: false,
  };
}
