// Messages typed while a turn runs wait in the tab's queue and go one by one once the chat is
// free; a stop by the user pauses the queue and gives its first message back to the composer.
import { idleDispatchDecision, takeFirst } from "$features/agent-guards";
import type { ComposerImage } from "$features/send-flow";

export interface QueuedSend {
  id: string;
  text: string;
  images: ComposerImage[];
}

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

/** Queues the composer's text and images; false when there is nothing to queue. */
export function queueComposerSend(store: QueueStore): boolean {
  const text = store.inputText.trim();
  if (!text && !store.attachedImages.length) return false;
  store.queuedSends = [...store.queuedSends, { id: newQueuedSendId(), text, images: [...store.attachedImages] }];
  store.inputText = "";
  store.attachedImages = [];
  store.attachedDocs = [];
  return true;
}

/** The queued message to send now, taken off the queue; null while the chat is not free. */
export function takeNextQueuedSend(store: QueueStore): QueuedSend | null {
  const decision = idleDispatchDecision({
    chatState: store.chatState,
    sendInFlight: store.sendInFlight,
    paused: store.queuedSendsPaused,
    handoverWorkArmed: false,
    conversationClosed: false,
    bootstrapActive: false,
    queueLength: store.queuedSends.length,
  });
  if (decision !== "drain_queue") return null;
  const { restored, remaining } = takeFirst(store.queuedSends);
  store.queuedSends = remaining;
  return restored;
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
