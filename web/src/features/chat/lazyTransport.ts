// The transport behind a light door: the streaming client, its retries and the request builder
// load with the first call to the model, not with the page.
import { lazyPart, loadPart } from "$lib/ui";
import type { StreamCallbacks } from "./streamChat";
import type { ChatSendInput } from "./requestBuilder";

export const transportPart = lazyPart("Connexion au modèle", () => import("./transport"));

type Transport = typeof import("./transport");

/** Like the client itself, a failure (its chunk that cannot load too) goes to `onError`; the promise never rejects. */
async function loaded(callbacks: Pick<StreamCallbacks, "onError">): Promise<Transport | null> {
  try {
    return await loadPart(transportPart);
  } catch (err) {
    try {
      callbacks.onError(err as Error);
    } catch {
      /* caller's own failure */
    }
    return null;
  }
}

export async function streamChat(...args: Parameters<Transport["streamChat"]>): Promise<void> {
  await (await loaded(args[3]))?.streamChat(...args);
}

export async function sendChatMessage(input: ChatSendInput): Promise<void> {
  await (await loaded(input))?.sendChatMessage(input);
}
