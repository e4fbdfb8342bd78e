// The conversation's chat store as the loop sees it, read by the runners, the finaliser and the
// card release alike.
import type { TranscriptMessage } from "$features/chat";

export type ChatState = "idle" | "streaming" | "error" | "awaiting_user";

/** The slice of a conversation's chat store that the runners and the finaliser touch. */
export interface RunnerStore {
  convId: string;
  selectedModel: string;
  availableModels: readonly any[];
  codexEnabled: boolean;
  messageIndex: number;
  messages: TranscriptMessage[];
  systemPrompt?: string;
  userContext?: string;
  chatState: ChatState;
  abortController: AbortController | null;
  thinkingActive?: boolean;
  thinkingText?: string;
  thinkingCollapsed?: boolean;
  thinkingMsgId?: number | null;
  stopNudgeCount: number;
  lastSterileText: string | null;
  loopBudgetSpent: number;
  managerLoopActive?: boolean;
  chirurgienModeActive?: boolean;
  keFixExecutor?: boolean;
  memoryTurnActive?: boolean;
  sessionState?: Record<string, any> | null;
  queuedSends?: unknown[];
  pendingUserChoice?: { callId?: string } | null;
  pendingApproval?: { resolve: (d: "reject") => void } | null;
  pendingEscalation?: { resolve: (ok: boolean) => void } | null;
  handoverState?: string;
  handoverValidationInFlight?: boolean;
  handoverValidationStatus?: string;
  autoHandoffBootstrapActive?: boolean;
  contextHandoverRequired?: boolean;
  autoContextHandoverStatus?: string;
  lastContextTokens?: number | null;
  toolCount?: number;
  errorCount?: number;
  autoNudge?: boolean;
  /** Trust mode: every call that is not one-shot is approved at once. */
  trustMode: boolean;
  /** The sub-agent mission this conversation runs, when it is one. */
  agentMission?: unknown;
}
