// Each tab registers its send, stop and rewind under its conversation, so code outside the tab
// (wake-ups, the key dialog, the launcher, the automation bridge) can reach a conversation
// without knowing its tab.
import type { AbortReason } from "$features/chat";
import type { SendOptions } from "$features/send-flow";

export type ConvSend = (options: Pick<SendOptions, "origin" | "syntheticSystemPrefix" | "onUserAppended"> & Record<string, unknown>) => Promise<unknown>;

export interface ConvSendOps {
  send: ConvSend;
  stop?(reason?: AbortReason): unknown;
  rewind?(): Promise<unknown>;
}

export type ConvSendRegistration = ConvSend | ConvSendOps;

export const convSendRegistry = new Map<string, ConvSendOps>();
// The exact value each registrant gave, so a late unregister of an older one is told apart.
const registered = new Map<string, ConvSendRegistration>();

/** Registers a conversation's operations; the returned function unregisters them if still current. */
export function registerConvSend(convId: string, value: ConvSendRegistration): () => void {
  if (!convId) return () => {};
  convSendRegistry.set(convId, typeof value === "function" ? { send: value } : value);
  registered.set(convId, value);
  return () => unregisterConvSend(convId, value);
}

export function unregisterConvSend(convId: string, value?: ConvSendRegistration): void {
  if (!convId) return;
  if (value !== undefined && registered.get(convId) !== value) return;
  convSendRegistry.delete(convId);
  registered.delete(convId);
}

export const getConvSend = (convId: string): ConvSend | null => convSendRegistry.get(convId)?.send ?? null;

export function getConvStop(convId: string): ((reason?: AbortReason) => unknown) | null {
  const ops = convSendRegistry.get(convId);
  return ops?.stop ? (reason) => ops.stop!(reason) : null;
}

export function getConvRewind(convId: string): (() => Promise<unknown>) | null {
  const ops = convSendRegistry.get(convId);
  return ops?.rewind ? () => ops.rewind!() : null;
}

export const CONV_SEND_POLL_MS = 100;

/** The conversation's send once its tab registered it; null after the time-out. */
export async function waitForConvSend(convId: string, timeoutMs: number): Promise<ConvSend | null> {
  if (!convId) return null;
  const now = getConvSend(convId);
  if (now) return now;
  if (!(timeoutMs > 0)) return null;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    await new Promise((r) => setTimeout(r, CONV_SEND_POLL_MS));
    const send = getConvSend(convId);
    if (send) return send;
    if (Date.now() >= deadline) return null;
  }
}

/** The registered abort of a conversation's running turn, if any. */
export function convAbort(convId: string): ((reason: AbortReason) => unknown) | undefined {
  return getConvStop(convId) ?? undefined;
}
