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

/** Queues the composer's text and images; false when there is nothing to queue. */
export function queueComposerSend(store: QueueStore): boolean {
  const text = store.inputText.trim();
  if (!text && !store.attachedImages.length) return false;
  store.queuedSends = [...store.queuedSends, { id: crypto.randomUUID(), text, images: [...store.attachedImages] }];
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
