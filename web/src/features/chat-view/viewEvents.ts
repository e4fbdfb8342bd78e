// The page's events a tab's view answers: renames made anywhere, the developer's mock stream and
// the conversation's export (in the active tab), a plan step to reveal, and the approval keys.
import { createErrorMessage, type TranscriptMessage } from "$features/chat";
import type { ApprovalDecision } from "$features/agent-guards";
import { approvalKeyDecisionWithFocus } from "$features/tool-cards";
import type { MockStreamDetail } from "$features/mock-stream";
import { PLAN_STEP_REVEAL_EVENT } from "./planStepReveal";

export interface EventStore {
  convId: string;
  convTitle: string;
  convTitleSource: string | null;
  messages: TranscriptMessage[];
  appendSystemMessage(text: string): void;
}

export interface ViewEventPorts {
  store: EventStore;
  isActive(): boolean;
  runMockStream(detail: MockStreamDetail): unknown;
  exportConversation(convId: string): Promise<string>;
  /** Brings a message of the plan into view; false when its turn is not drawn yet. */
  reveal(messageId: number | string, turnKey?: number | string): boolean | null;
  /** The next frames, for a message whose turn is being drawn. */
  afterFrames(fn: () => void): void;
}

const detailOf = <T>(event: Event): T => ((event as CustomEvent).detail ?? {}) as T;

/** Listens on the page's events; the returned function stops. */
export function installViewEvents(target: EventTarget, ports: ViewEventPorts): () => void {
  const { store } = ports;
  const handlers: Record<string, (event: Event) => void> = {
    "zentrova:conv-renamed": (event) => {
      const detail = detailOf<{ convId?: string; title?: string; source?: string | null }>(event);
      if (detail.convId !== store.convId || typeof detail.title !== "string") return;
      store.convTitle = detail.title;
      store.convTitleSource = detail.source ?? null;
    },
    "zentrova:mock-stream": (event) => {
      if (ports.isActive()) void ports.runMockStream(detailOf<MockStreamDetail>(event));
    },
    // Written to the home folder's fixed file.
    "zentrova:export-conversation": () => {
      if (!ports.isActive()) return;
      ports.exportConversation(store.convId).then(
        (line) => store.appendSystemMessage(line),
        (err) => void store.messages.push(createErrorMessage(err instanceof Error ? err.message : String(err))),
      );
    },
    // A message not drawn yet first brings its turn, then is found once drawn.
    [PLAN_STEP_REVEAL_EVENT]: (event) => {
      const { messageId, turnKey } = detailOf<{ messageId?: number | string; turnKey?: number | string }>(event);
      if (messageId == null) return;
      const found = ports.reveal(messageId, turnKey);
      if (found === false) ports.afterFrames(() => void ports.reveal(messageId));
    },
  };
  for (const [name, handler] of Object.entries(handlers)) target.addEventListener(name, handler);
  return () => {
    for (const [name, handler] of Object.entries(handlers)) target.removeEventListener(name, handler);
  };
}

export interface KeyStore {
  showApiKeyDialog: boolean;
  pendingEscalation: unknown;
  pendingUserChoice: unknown;
  pendingApproval: { toolCall: { name: string } } | null;
  approvalFocusIdx: number;
}

/**
 * The approval keys act in the active tab only, and leave alone what a dialog already took;
 * the composer owns the other window keys (the Escape chain among them).
 */
export function approvalKeydown(
  event: Pick<KeyboardEvent, "defaultPrevented" | "isComposing" | "key" | "shiftKey" | "ctrlKey" | "metaKey" | "preventDefault">,
  store: KeyStore,
  at: { active: boolean; consentShown: boolean },
  answer: (decision: ApprovalDecision) => void,
): void {
  if (event.defaultPrevented || event.isComposing || !at.active || store.showApiKeyDialog) return;
  if (store.pendingEscalation || store.pendingUserChoice || at.consentShown) return;
  const pending = store.pendingApproval;
  if (!pending) return;
  const action = approvalKeyDecisionWithFocus(event, pending.toolCall.name, store.approvalFocusIdx);
  if (!action) return;
  event.preventDefault();
  if (action.kind === "focus") store.approvalFocusIdx = action.index;
  else answer(action.decision);
}
