// Messages typed while a turn runs wait in the tab's queue and go one by one once the chat is
// free; a stop by the user pauses the queue and gives its first message back to the composer.
import { idleDispatchDecision, takeFirst } from "$features/agent-guards";
import type { ComposerImage } from "$features/send-flow";
import type { QueuedSend } from "$features/chat-store";

export interface QueueStore {
  inputText: string;
  attachedImages: ComposerImage[];
  attachedDocs: unknown[];
  queuedSends: QueuedSend[];
  queuedSendsPaused: boolean;
  chatState: string;
  sendInFlight: boolean;
}

/** A queued item's id: the milliseconds since the epoch, "-" and six base-36 characters. */
export function newQueuedSendId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return `${now}-${tail}`;
}

// A send pressed while its flow still loads: the composer keeps showing what it will send.
const pressedSends = new WeakMap<QueueStore, Pick<QueueStore, "inputText" | "attachedImages">>();

/** Marks the composer's text as being sent; the answer lifts the mark. */
export function markPressedSend(store: QueueStore): () => void {
  const pressed = { inputText: store.inputText, attachedImages: store.attachedImages };
  pressedSends.set(store, pressed);
  return () => void (pressedSends.get(store) === pressed && pressedSends.delete(store));
}

/** Queues the composer's text and images; false when there is nothing to queue, or when the
 * composer shows only the send already pressed. */
export function queueComposerSend(store: QueueStore): boolean {
  const text = store.inputText.trim();
  if (!text && !store.attachedImages.length) return false;
  const pressed = pressedSends.get(store);
  if (pressed && pressed.inputText === store.inputText && pressed.attachedImages === store.attachedImages) return false;
  store.queuedSends = [...store.queuedSends, { id: newQueuedSendId(), text, images: [...store.attachedImages] }];
  store.inputText = "";
  store.attachedImages = [];
  store.attachedDocs = [];
  return true;
}

/** A queued message that could not go waits again at the head of the queue, paused till the next send. */
export function requeueUnsent(store: QueueStore, payload: { text: string; images?: ComposerImage[] }): void {
  store.queuedSends = [{ id: newQueuedSendId(), text: payload.text, images: [...(payload.images ?? [])] }, ...store.queuedSends];
  store.queuedSendsPaused = true;
}

export interface IdleWorkStore extends QueueStore {
  handoverState: string;
  autoHandoffBootstrapActive: boolean;
  handoverValidationStatus: string;
  autoContextHandoverStatus: string;
  pendingAutoHandoffText: string | null;
}

export type IdleWork =
  | { kind: "none" }
  | { kind: "discard_handover" }
  | { kind: "force_handover" }
  | { kind: "evaluate_handover"; requestText: string }
  | { kind: "move_queue_to_target" }
  | { kind: "send"; item: QueuedSend };

const isHandoverCommand = (q: QueuedSend) => q.text.trim() === "/ke-handover";

/**
 * What the idle chat does next: armed handover work first (dropped for a closed source or a
 * target in bootstrap), then the queue; a target waits for its plan before draining.
 */
export function takeIdleWork(store: IdleWorkStore, armed: { forced: boolean; requestText: string | null } | null = null): IdleWork {
  const bootstrap = store.autoHandoffBootstrapActive;
  const decision = idleDispatchDecision({
    chatState: store.chatState,
    sendInFlight: store.sendInFlight,
    paused: store.queuedSendsPaused,
    handoverWorkArmed: armed != null,
    conversationClosed: store.handoverState === "done",
    bootstrapActive: bootstrap,
    queueLength: store.queuedSends.length,
  });
  if (decision === "none") return { kind: "none" };
  if (decision === "discard_handover") return { kind: "discard_handover" };
  if (decision === "dispatch_handover") return armed!.forced ? { kind: "force_handover" } : { kind: "evaluate_handover", requestText: armed!.requestText ?? "" };
  if (bootstrap && store.handoverValidationStatus !== "validated" && store.handoverValidationStatus !== "degraded") return { kind: "none" };
  if (store.pendingAutoHandoffText) return { kind: "none" };
  const first = store.queuedSends[0]!;
  if (isHandoverCommand(first) && store.autoContextHandoverStatus === "scheduled") return { kind: "move_queue_to_target" };
  const { restored, remaining } = takeFirst(store.queuedSends);
  store.queuedSends = remaining;
  return { kind: "send", item: restored! };
}

/** A user's stop: the queue waits, and its first message is back in the composer to edit. */
export function pauseQueueOnStop(store: QueueStore): void {
  if (!store.queuedSends.length) return;
  const [first, ...rest] = store.queuedSends;
  store.queuedSendsPaused = true;
  store.queuedSends = rest;
  store.inputText = first!.text;
  store.attachedImages = first!.images;
}

/** ArrowUp on an empty field: the last queued item leaves the queue and fills the field. */
export function recallLastQueuedSend(store: QueueStore): QueuedSend | null {
  const last = store.queuedSends.at(-1);
  if (!last) return null;
  store.queuedSends = store.queuedSends.slice(0, -1);
  store.inputText = last.text;
  store.attachedImages = [...last.images];
  return last;
}

/**
 * A queued row clicked for editing: it leaves the queue, and a draft in the field takes its
 * place under a new id; the restored text and images fill the field.
 */
export function restoreQueuedSend(store: QueueStore, id: string): QueuedSend | null {
  const at = store.queuedSends.findIndex((q) => q.id === id);
  if (at < 0) return null;
  const item = store.queuedSends[at]!;
  const next = [...store.queuedSends];
  const draft = store.inputText.trim();
  if (draft || store.attachedImages.length) next.splice(at, 1, { id: newQueuedSendId(), text: draft, images: [...store.attachedImages] });
  else next.splice(at, 1);
  store.queuedSends = next;
  store.inputText = item.text;
  store.attachedImages = [...item.images];
  return item;
}

export function removeQueuedSend(store: QueueStore, id: string): void {
  store.queuedSends = store.queuedSends.filter((q) => q.id !== id);
}
