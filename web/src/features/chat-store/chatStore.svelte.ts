// One tab's chat store: the conversation as the page shows it and the state of its turn. Fields
// are reactive cells, so the runners' plain writes re-render every reader.
import { setModelCatalogueReader } from "$features/dictation-door";
import { recordPageParkEvent, setConversationContext } from "$lib/diagnostics";
import { settings } from "$lib/settings";
import {
  generateConvId,
  getPersistedConversationById,
  getSelectedModel,
  getSelectedViaCodex,
  loadConversation,
  restoreReasoningSnapshot,
  sanitizeRestoredMessages,
  splitSystemPrompt,
  syncNextMsgIdFromConv,
  createSystemMessage,
  type ConversationBody,
  type SaveArgs,
  type TranscriptMessage,
} from "$features/chat";
import { DEFAULT_SYSTEM, executionModeOf } from "$features/agent";
import { DEFAULT_CONTEXT_STAGES, sendCeiling, type ApprovalDecision, type PendingVerdict, type SandboxBlock, type ValidationRequest } from "$features/agent-guards";
import { contextOf, sumUsage, costUsdOf, totalTokens as usageTotal, type NormalizedUsage, type Prices } from "$features/call-metrics";
import { scanRounds, type ChatState, type LoopToolCall, type RunnerStore } from "$features/agent-loop";
import type { ComposerImage, DraftRestore, ProjectFileItem, SendStore } from "$features/send-flow";
import type { SlashCommand } from "$features/slash-commands";
import type { DictationBubble, PendingUserChoice, QueuedSend } from "./composerState";
import { getModelCatalogue } from "$features/account";

export interface PendingApproval {
  toolCall: LoopToolCall;
  resolve: (decision: ApprovalDecision) => void;
}

export interface PendingEscalation {
  toolCall: LoopToolCall;
  reason: SandboxBlock;
  resolve: (ok: boolean) => void;
}

// Dictation's comparison models are chosen from it.
setModelCatalogueReader(getModelCatalogue);

export function trustDefault(): boolean {
  try {
    return settings.getItem("zentrova.trustDefault") === "1";
  } catch {
    return false;
  }
}

export interface ChatStoreOptions {
  fresh?: boolean;
  convId?: string;
}

export interface ConvRound {
  usage: NormalizedUsage;
  prices: Prices | null;
  costUsd: number;
  durationMs: unknown;
  contextLimit: unknown;
  prevContext: number | null;
  breakdown: unknown;
  prevBreakdown: unknown;
  latency: unknown;
  model: unknown;
  transport: unknown;
  receivedAt: number;
  /** The message the round is drawn at. */
  anchorId: number | string;
  /** From 1 within its user turn; null for a hidden message. */
  roundIndex: number | null;
}

type Picker = { open: boolean };

/** The derived figures of a message list, computed once per list. */
function figuresOf(messages: readonly TranscriptMessage[]) {
  const priced = messages.filter((m) => m.type === "assistant");
  const withUsage = priced.filter((m) => m.usage && typeof m.usage === "object") as Array<TranscriptMessage & { usage: NormalizedUsage }>;
  const totalUsage = sumUsage(withUsage.map((m) => m.usage));
  let totalCostUsd = 0;
  for (const m of priced) {
    if (m.usage && m.prices) totalCostUsd += costUsdOf(m.usage as NormalizedUsage, m.prices as Prices);
    else if (typeof m.costUsd === "number" && m.costUsd !== 0) totalCostUsd += m.costUsd;
  }
  const last = withUsage.at(-1);
  const margin = DEFAULT_CONTEXT_STAGES.blockMarginTokens;
  const contextHandoverRequired = withUsage.some((m) => {
    const limit = Number(m.contextLimit);
    return Number.isFinite(limit) && limit > 0 && contextOf(m.usage) >= sendCeiling(limit, margin);
  });
  const { anchorOf, rounds: shown, prevContext, prevBreakdown } = scanRounds(messages);
  const convRounds: ConvRound[] = withUsage.map((m) => ({
    usage: m.usage,
    prices: (m.prices as Prices | undefined) ?? null,
    costUsd: typeof m.costUsd === "number" ? m.costUsd : 0,
    durationMs: m.roundDurationMs,
    contextLimit: m.contextLimit,
    prevContext: prevContext.get(m.id) ?? null,
    breakdown: m.payloadBreakdown,
    prevBreakdown: prevBreakdown.get(m.id) ?? null,
    latency: m.roundLatency,
    model: m.modelUsed,
    transport: m.transportUsed,
    receivedAt: m.receivedAt,
    anchorId: anchorOf.get(m.id) ?? m.id,
    roundIndex: shown.get(m.id)?.round_index ?? null,
  }));
  return {
    totalUsage,
    totalCostUsd,
    totalContextTokens: contextOf(totalUsage),
    totalTokens: usageTotal(totalUsage),
    lastContextTokens: last ? contextOf(last.usage) : 0,
    lastContextLimit: last?.contextLimit ?? null,
    contextHandoverRequired,
    convRounds,
  };
}

/** The composer's recall list: user texts and shell commands, without repeats in a row. */
export function composerHistoryOf(messages: readonly TranscriptMessage[]): string[] {
  const out: string[] = [];
  const push = (entry: string) => {
    if (entry && out[out.length - 1] !== entry) out.push(entry);
  };
  for (const m of messages) {
    if (m.type === "user" && typeof m.content === "string") push(m.content);
    else if ((m.bashLive as { command?: unknown } | undefined)?.command) push(`!${(m.bashLive as { command: string }).command}`);
    else if (m.type === "system" && m.format === "card" && typeof m.content === "string") {
      const [first, second] = m.content.split("\n");
      if (first === "```" && second?.startsWith("$ ")) push(`!${second.slice(2).trim()}`);
    }
  }
  return out;
}

export class ChatStore implements RunnerStore, SendStore {
  // Conversation
  convId = $state(generateConvId());
  convTitle = $state("");
  convTitleSource = $state<string | null>(null);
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
  /** A welcome mission's turn is under way (set by the composer, read by the send and the runner). */
  welcomeMissionPending = false;
  /** The text of a user turn, put back into the composer when the turn is stopped before any effect. */
  abortableDraftRestore = $state.raw<DraftRestore | null>(null);
  memoryTurnActive = $state(false);
  managerLoopActive = $state(false);
  chirurgienModeActive = $state(false);
  keFixExecutor = $state(false);
  agentMission = $state.raw<unknown>(null);
  pendingKeFixText = $state<string | null>(null);
  uninterruptibleStep: unknown = null;
  stopDeferred = false;
  /** Finished "!" commands waiting to travel with the next message. */
  pendingBashContext = $state<string[]>([]);

  // Handover
  pendingHandoverRequest = $state.raw<unknown>(null);
  pendingAutoHandoffText = $state<string | null>(null);
  autoHandoffBootstrapActive = $state(false);
  handoverState = $state("none");
  autoContextHandoverStatus = $state("idle");
  pendingHandoffQueuedSends = $state<QueuedSend[]>([]);
  handoverSourceConvId = $state<string | null>(null);
  handoverValidationStatus = $state("idle");
  handoverValidationRequest = $state.raw<ValidationRequest | null>(null);
  handoverValidationPendingVerdict = $state.raw<PendingVerdict | null>(null);
  handoverValidationSubmissionId = $state<string | null>(null);
  handoverValidationLastVerdictId = $state<string | null>(null);
  handoverValidationInFlight = $state(false);
  handoverValidationRevision = $state(0);
  handoverValidationPlanFormatRetries = $state(0);
  handoverGroupTitle = $state<string | null>(null);
  handoverGroupPage = $state.raw<number | null>(null);

  // Pending interactions
  pendingApproval = $state.raw<PendingApproval | null>(null);
  pendingEscalation = $state.raw<PendingEscalation | null>(null);
  pendingUserChoice = $state.raw<PendingUserChoice | null>(null);
  pendingCachePrefixGuard = $state.raw<{ incident: any; resolve: (answer: string) => void } | null>(null);
  gateFocusIdx = $state(0);
  approvalFocusIdx = $state(0);

  // Activity
  convStartedAt = $state<number | null>(null);
  convLastActivityAt = $state<number | null>(null);
  toolCount = $state(0);
  errorCount = $state(0);
  get convNTools(): number {
    return this.toolCount;
  }
  get convNErrors(): number {
    return this.errorCount;
  }

  // Scroll memory of the message list
  chatScrollTop = 0;
  chatScrollRecorded = false;
  chatBottomLock = true;

  // Deep sleep
  deepSleeping = $state(false);
  deepSleepMessageCount = $state(0);
  deepSleepHadAssistant = $state(false);
  deepSleepFallbackTitle = $state("");
  deepSleepPending = $state(false);
  rehydrating = $state(false);
  rehydrationError = $state<string | null>(null);

  // Display
  tokTableVisible = $state(false);

  // Composer
  inputText = $state("");
  inputFocused = $state(false);
  dictationHighlight = $state.raw<{ ranges: unknown; refText: string } | null>(null);
  dictationProvisional = $state.raw<{ start: number; end: number } | null>(null);
  dictationBubble = $state.raw<DictationBubble | null>(null);
  toolResultRewind = $state.raw<unknown>(null);
  modelPickerOpen = $state(false);
  modelPickerSuggestions = $state.raw<unknown[]>([]);
  modelPickerIndex = $state(0);
  modelPickerQuery = $state("");
  openProjectPickerOpen = $state(false);
  openProjectPickerSuggestions = $state.raw<unknown[]>([]);
  openProjectPickerIndex = $state(0);
  openProjectPickerQuery = $state("");
  keReplayPickerOpen = $state(false);
  keReplayPickerSuggestions = $state.raw<unknown[]>([]);
  keReplayPickerIndex = $state(0);
  keReplayPickerQuery = $state("");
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

  // Models and account
  availableModels = $state.raw<any[]>(getModelCatalogue());
  selectedModel = $state(getSelectedModel());
  modelsLoaded = $state(false);
  codexEnabled = $state(getSelectedViaCodex());
  showModelMenu = $state(false);
  menuOpenRight = $state(false);
  showApiKeyDialog = $state(false);
  showHistory = $state(false);
  showControlPanel = $state(false);
  showToolLayoutPanel = $state(false);
  hoveredProvider = $state<string | null>(null);
  accountInviteReason = $state<string | null>(null);
  controlPanelTarget = $state.raw<unknown>(null);
  apiKeyInput = $state("");
  apiKeyVersion = $state(0);

  // Derived from the messages, recomputed only when the list is replaced.
  #figures = $derived(figuresOf(this.messages));
  get totalUsage(): NormalizedUsage {
    return this.#figures.totalUsage;
  }
  get totalCostUsd(): number {
    return this.#figures.totalCostUsd;
  }
  get totalContextTokens(): number {
    return this.#figures.totalContextTokens;
  }
  get totalTokens(): number {
    return this.#figures.totalTokens;
  }
  get lastContextTokens(): number {
    return this.#figures.lastContextTokens;
  }
  get lastContextLimit(): unknown {
    return this.#figures.lastContextLimit;
  }
  get contextHandoverRequired(): boolean {
    return this.#figures.contextHandoverRequired;
  }
  get convRounds(): ConvRound[] {
    return this.#figures.convRounds;
  }

  /** A stored conversation by id, the active one of the main window, or a new one. */
  constructor(options: ChatStoreOptions = {}) {
    let body: ConversationBody | null = null;
    if (options.convId) body = getPersistedConversationById(options.convId);
    else if (!options.fresh) body = loadConversation();
    if (!body) return;
    this.fillFromBody(body);
    this.emitChatState("restored", "idle");
  }

  /** The body's messages as the transcript draws them, the recall list read before they become state. */
  private takeMessages(body: ConversationBody): void {
    const messages = sanitizeRestoredMessages(body.messages ?? []) as TranscriptMessage[];
    this.composerHistory = composerHistoryOf(messages);
    this.messages = messages;
  }

  private fillFromBody(body: ConversationBody): void {
    this.takeMessages(body);
    syncNextMsgIdFromConv(body);
    this.convId = body.convId;
    this.convTitle = body.title ?? "";
    this.convTitleSource = (body.titleSource as string | undefined) ?? null;
    this.messageIndex = typeof body.messageIndex === "number" ? body.messageIndex : 0;
    if (typeof body.model === "string" && body.model) this.selectedModel = body.model;
    this.applyPrompts(body);
    this.trustMode = body.trustMode === true;
    this.keFixExecutor = body.keFixExecutor === true;
    this.managerLoopActive = body.managerLoopActive === true;
    this.chirurgienModeActive = body.chirurgienModeActive === true;
    this.runBashCwd = typeof body.runBashCwd === "string" ? body.runBashCwd : null;
    restoreReasoningSnapshot(body);
  }

  private applyPrompts(body: ConversationBody): void {
    const split = splitSystemPrompt(body.systemPrompt as string | undefined, body.userContext as string | undefined);
    this.userContext = split.userContext;
    if (split.system) this.systemPrompt = split.system;
    this.executionMode = executionModeOf(this.systemPrompt);
    this.injectedDocs = Array.isArray(body.injectedDocs) ? [...body.injectedDocs] : [];
  }

  /** Puts a loaded body back (waking, duplication); the working-mode flags stay as they are. */
  restorePersistedBody(body: ConversationBody): void {
    this.takeMessages(body);
    syncNextMsgIdFromConv(body);
    this.messageIndex = typeof body.messageIndex === "number" ? body.messageIndex : 0;
    if (typeof body.model === "string" && body.model) this.selectedModel = body.model;
    if (typeof body.title === "string") this.convTitle = body.title;
    if (typeof body.titleSource === "string") this.convTitleSource = body.titleSource;
    this.applyPrompts(body);
    this.runBashCwd = typeof body.runBashCwd === "string" ? body.runBashCwd : null;
    restoreReasoningSnapshot({ ...body, convId: this.convId });
    this.deepSleeping = false;
    this.rehydrationError = null;
  }

  /** The trust a new conversation starts with (`/trust default on`). */
  trustDefault(): boolean {
    return trustDefault();
  }

  /** What a save of this conversation writes. */
  saveArgs(): SaveArgs {
    return {
      convId: this.convId,
      messageIndex: this.messageIndex,
      messages: this.messages,
      model: this.selectedModel,
      systemPrompt: this.systemPrompt,
      injectedDocs: this.injectedDocs,
      codexEnabled: this.codexEnabled,
      trustMode: this.trustMode,
      projectPath: this.projectPath,
      keFixExecutor: this.keFixExecutor,
      userContext: this.userContext,
      managerLoopActive: this.managerLoopActive,
      runBashCwd: this.runBashCwd,
      chirurgienModeActive: this.chirurgienModeActive,
    };
  }

  appendSystemMessage(text: string, action?: { id: string; label: string; tone?: string }): void {
    this.messages.push(createSystemMessage(text, action ? { action: action.id, actionLabel: action.label, tone: action.tone } : {}));
  }

  seedComposerHistory(): void {
    this.composerHistory = composerHistoryOf(this.messages);
  }

  emitChatState(from: string, to: string): void {
    setConversationContext(this.convId, this.convTitle);
    recordPageParkEvent("chat_state", { from, to, conv_id: this.convId, title: this.convTitle });
  }

  get chatState(): ChatState {
    return this.#chatState;
  }

  /** A change of state is journalled with the conversation it belongs to. */
  set chatState(next: ChatState) {
    const from = this.#chatState;
    if (from === next) return;
    this.#chatState = next;
    this.emitChatState(from, next);
  }
}
