// One tab's chat store: the conversation as the page shows it and the state of its turn. Fields
// are reactive cells, so the runners' plain writes re-render every reader.
import { recordPageParkEvent } from "$lib/diagnostics";
import { settings } from "$lib/settings";
import { DEFAULT_SYSTEM, generateConvId, getSelectedModel, getSelectedViaCodex, type TranscriptMessage } from "$features/chat";
import type { ApprovalDecision } from "$features/agent-guards";
import type { ChatState, LoopToolCall, RunnerStore } from "$features/agent-loop";
import type { ComposerImage, DraftRestore, ProjectFileItem, SendStore } from "$features/send-flow";
import type { SlashCommand } from "$features/slash-commands";
import type { QueuedSend } from "./queuedSends";

export interface PendingApproval {
  toolCall: LoopToolCall;
  resolve: (decision: ApprovalDecision) => void;
}

/** The cached model catalogue; entries without an id are dropped, an unreadable one is empty. */
function catalogue(): any[] {
  try {
    const list: unknown = JSON.parse(globalThis.localStorage?.getItem("zentrova.modelsCatalogue") ?? "[]");
    return Array.isArray(list) ? list.filter((m) => typeof m?.id === "string" && m.id !== "") : [];
  } catch {
    return [];
  }
}

function trustDefault(): boolean {
  try {
    return settings.getItem("zentrova.trustDefault") === "1";
  } catch {
    return false;
  }
}

export class ChatStore implements RunnerStore, SendStore {
  // Conversation
  convId = $state(generateConvId());
  convTitle = $state("");
  messageIndex = $state(0);
  messages = $state<TranscriptMessage[]>([]);
  executionMode = $state<"agent" | "chat">("agent");
  systemPrompt = $state(DEFAULT_SYSTEM);
  userContext = $state("");
  injectedDocs = $state<unknown[]>([]);
  projectPath = $state("");
  projectDocs = $state<unknown[]>([]);
  runBashCwd = $state<string | null>(null);
  sessionState = $state<Record<string, any> | null>(null);
  trustMode = $state(trustDefault());

  // Turn
  #chatState = $state<ChatState>("idle");
  abortController = $state.raw<AbortController | null>(null);
  sendInFlight = $state(false);
  turnLockGen = 0;
  streamBuffer = $state("");
  thinkingActive = $state(false);
  thinkingCollapsed = $state(false);
  thinkingText = $state("");
  thinkingMsgId = $state<number | null>(null);
  geminiThoughtSignature: string | null = null;
  stopNudgeCount = $state(0);
  lastSterileText = $state<string | null>(null);
  loopBudgetSpent = $state(0);
  sweptToolIds = new Set<string>();
  /** The text of a user turn, put back into the composer when the turn is stopped before any effect. */
  abortableDraftRestore = $state.raw<DraftRestore | null>(null);
  memoryTurnActive = $state(false);
  managerLoopActive = $state(false);
  chirurgienModeActive = $state(false);
  keFixExecutor = $state(false);
  /** Finished "!" commands waiting to travel with the next message. */
  pendingBashContext = $state<string[]>([]);

  // Handover
  handoverState = $state("none");
  handoverGroupPage = $state.raw<unknown>(null);
  contextHandoverRequired = $state(false);
  autoHandoffBootstrapActive = $state(false);

  // Pending interactions
  pendingApproval = $state.raw<PendingApproval | null>(null);
  pendingEscalation = $state.raw<{ resolve: (ok: boolean) => void } | null>(null);
  pendingUserChoice = $state.raw<{ callId?: string } | null>(null);

  // Activity
  toolCount = $state(0);
  errorCount = $state(0);

  // Composer
  inputText = $state("");
  attachedImages = $state<ComposerImage[]>([]);
  attachedDocs = $state<unknown[]>([]);
  composerHistory = $state<string[]>([]);
  historyNav = $state.raw<unknown>(null);
  queuedSends = $state<QueuedSend[]>([]);
  queuedSendsPaused = $state(false);
  mentionSuggestions = $state<ProjectFileItem[]>([]);
  mentionRange = $state.raw<{ start: number; end: number } | null>(null);
  mentionQuery = $state("");
  mentionIndex = $state(0);
  slashSuggestions = $state.raw<SlashCommand[]>([]);
  slashIndex = $state(0);
  slashQuery = $state("");
  slashRange = $state.raw<{ start: number; end: number } | null>(null);
  showHistory = $state(false);

  // Models and account
  availableModels = $state.raw<any[]>(catalogue());
  selectedModel = $state(getSelectedModel());
  codexEnabled = $state(getSelectedViaCodex());
  showApiKeyDialog = $state(false);
  apiKeyInput = $state("");

  get chatState(): ChatState {
    return this.#chatState;
  }

  /** A change of state is journalled with the conversation it belongs to. */
  set chatState(next: ChatState) {
    const from = this.#chatState;
    if (from === next) return;
    this.#chatState = next;
    recordPageParkEvent("chat_state", { from, to: next, conv_id: this.convId, title: this.convTitle });
  }
}
