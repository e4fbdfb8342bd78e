// What a tab does once its chat is free (a forced or judged handover, the queue moved to the
// handover's target, the next queued message) and the actions its system messages carry.
import type { TranscriptMessage } from "$features/chat";
import type { QueuedSend } from "$features/chat-store";
import type { IdleWork } from "$features/composer";
import { CONTEXT_HANDOFF_ACTION } from "$features/tabs";
import { FORCED_FAILURE_PREFIX, HANDOVER_EVAL_ORIGIN, HANDOVER_EVAL_TEXT, LOST_REMINDER_TEXT, type HandoverResult } from "$features/agent-guards";
import type { SendOptions } from "./sendMessage";

export type RunnableWork = Exclude<IdleWork, { kind: "none" | "discard_handover" }>;

export interface IdleStore {
  convId: string;
  messages: TranscriptMessage[];
  queuedSends: QueuedSend[];
  pendingHandoffQueuedSends: unknown[];
  autoContextHandoverStatus: unknown;
  appendSystemMessage(text: string): void;
}

export interface IdleWorkPorts {
  store: IdleStore;
  triggers: { takeArmedWork(): unknown; forgetDecision(): void };
  /** The handover the triggers forced, and the one the view starts (the queue follows it). */
  startHandover(sourceConvId: string): Promise<HandoverResult>;
  startHandoverFromView(sourceConvId: string): Promise<HandoverResult>;
  sendMessage(options: SendOptions): Promise<void>;
}

export async function runIdleWork(work: RunnableWork, ports: IdleWorkPorts): Promise<void> {
  const { store, triggers } = ports;
  if (work.kind === "force_handover") {
    triggers.takeArmedWork();
    try {
      const result = await ports.startHandover(store.convId);
      if (!result.ok) throw new Error(result.error);
    } catch (err) {
      store.autoContextHandoverStatus = "idle";
      store.appendSystemMessage(FORCED_FAILURE_PREFIX + (err instanceof Error ? err.message : String(err)));
    }
  } else if (work.kind === "evaluate_handover") {
    triggers.takeArmedWork();
    const before = store.messages.length;
    try {
      await ports.sendMessage({ syntheticText: HANDOVER_EVAL_TEXT, syntheticSystemPrefix: work.requestText, origin: HANDOVER_EVAL_ORIGIN });
    } catch {
      /* judged below */
    }
    const answered = store.messages.slice(before).some((m) => m.type === "assistant" && m.content.trim() !== "");
    if (!answered && store.messages.slice(before).some((m) => m.type === "error")) {
      store.autoContextHandoverStatus = "idle";
      triggers.forgetDecision();
      store.appendSystemMessage(LOST_REMINDER_TEXT);
    }
  } else if (work.kind === "move_queue_to_target") {
    store.pendingHandoffQueuedSends = store.queuedSends.filter((q) => q.text.trim() !== "/ke-handover");
    store.queuedSends = [];
    triggers.takeArmedWork();
    const result = await ports.startHandoverFromView(store.convId);
    if (!result.ok) {
      store.queuedSends = store.pendingHandoffQueuedSends as QueuedSend[];
      store.pendingHandoffQueuedSends = [];
    }
  } else {
    await ports.sendMessage({ queuedPayload: { text: work.item.text, images: work.item.images }, preserveDictation: true, origin: "queued_send" });
  }
}

export interface SystemActionPorts {
  convId(): string;
  startHandoverFromView(sourceConvId: string): Promise<unknown>;
  resumeBlockedHandover(): Promise<unknown>;
  cancelBlockedHandover(): Promise<unknown>;
  openConversation(convId: string): Promise<unknown>;
  dispatch(name: string): void;
}

/** The actions system messages carry ("Reprendre dans un nouvel onglet", "Ouvrir la reprise"). */
export async function runSystemAction(action: string, ports: SystemActionPorts): Promise<void> {
  if (action === CONTEXT_HANDOFF_ACTION) {
    await ports.startHandoverFromView(ports.convId());
  } else if (action === "resume_blocked_handover") {
    await ports.resumeBlockedHandover();
  } else if (action === "cancel_blocked_handover") {
    await ports.cancelBlockedHandover();
  } else if (action.startsWith("open_handover_target:")) {
    await ports.openConversation(action.slice("open_handover_target:".length));
  } else if (action === "open_project") {
    ports.dispatch("zentrova:open-project");
  }
}

/** The member after this conversation in its group, when it has one. */
export function successorConvId(convId: string, members: unknown): string | null {
  const list = (Array.isArray(members) ? members : []) as string[];
  const at = list.indexOf(convId);
  return at >= 0 && at < list.length - 1 ? list[at + 1]! : null;
}
