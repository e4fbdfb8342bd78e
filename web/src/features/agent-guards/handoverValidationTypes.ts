// The contract between the handover review and the door that loads it: the records, the chat
// store's fields and the ports the review works through.
import type { RereadAdvice, VerdictKind } from "./handoverVerdict";

export const VALIDATION_ORIGIN = "synthetic:handover_validation";

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface ValidationRequest {
  targetConvId: string;
  submissionId: string;
  revision: number;
  text: string;
  inFlight: boolean;
  sinceMsgIndex: number;
}

export interface PendingVerdict {
  submissionId: string;
  revision: number;
  verdict: VerdictKind;
  corrections: string;
  rereadAdvice: RereadAdvice;
}

export interface HandoverPlan {
  plan_id: string;
  revision: number;
  sections: { context: string; completed: string; remaining: string };
  validation?: { revision: number; source_conv_id?: string } | null;
}

/** The fields of a tab's chat store the controller reads and writes, on either side. */
export interface ValidationStore {
  convId: string;
  convTitle: string;
  convTitleSource: string | null;
  messages: ReadonlyArray<{ type: string; content?: unknown }>;
  chatState: string;
  sendInFlight: boolean;
  deepSleeping: boolean;
  abortController: AbortController | null;
  sessionState: Record<string, any> | null;
  queuedSends: unknown[];
  pendingHandoffQueuedSends: unknown[];
  pendingAutoHandoffText: string | null;
  autoHandoffBootstrapActive: boolean;
  handoverState: string;
  autoContextHandoverStatus: string;
  handoverSourceConvId: string | null;
  handoverGroupTitle: string | null;
  handoverGroupPage: number | null;
  handoverValidationStatus: string;
  handoverValidationRequest: ValidationRequest | null;
  handoverValidationPendingVerdict: PendingVerdict | null;
  handoverValidationSubmissionId: string | null;
  handoverValidationLastVerdictId: string | null;
  handoverValidationInFlight: boolean;
  handoverValidationRevision: number;
  handoverValidationPlanFormatRetries: number;
  appendSystemMessage(text: string, action?: { id: string; label: string; tone?: string }): void;
}

export interface ValidationPorts {
  storeOf(convId: string): ValidationStore | null;
  /** Moves the pending wake-ups of one conversation to another; answers the moved ones. */
  transferWakes(from: string, to: string): readonly unknown[];
  cancelWakes(convId: string): void;
  closeTabOf(convId: string): Promise<void>;
  /** Renames on disk and announces `zentrova:conv-renamed`. */
  rename(convId: string, title: string): void;
  /** Ends a running request of that store as the user's stop. */
  stopAsUser(store: ValidationStore): void;
  emitParkEvent(event: string, detail: Record<string, unknown>): void;
  invoke?: Invoke;
}

export interface ValidationDeps {
  /** Sends a synthetic user message in this tab. */
  send(text: string): void | Promise<void>;
  /** Brings back the tab's conversation body when it sleeps. */
  wakeBody(): Promise<unknown>;
}
