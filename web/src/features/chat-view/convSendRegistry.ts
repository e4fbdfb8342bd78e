// Each tab registers its send and stop under its conversation, so other features (handover,
// wake-ups) can send into a conversation without knowing its tab.
import type { AbortReason } from "$features/chat";
import type { SendOptions } from "$features/send-flow";

export interface ConvSendOps {
  send(options: Pick<SendOptions, "origin" | "syntheticSystemPrefix" | "onUserAppended">): Promise<void>;
  stop(reason?: AbortReason): unknown;
  rewind?(): Promise<void>;
}

export const convSendRegistry = new Map<string, ConvSendOps>();

/** Registers a conversation's operations; the returned function unregisters them if still current. */
export function registerConvSend(convId: string, ops: ConvSendOps): () => void {
  convSendRegistry.set(convId, ops);
  return () => {
    if (convSendRegistry.get(convId) === ops) convSendRegistry.delete(convId);
  };
}

export const CONV_SEND_POLL_MS = 100;

/** The conversation's send once its tab registered it; null after the time-out. */
export async function waitForConvSend(convId: string, timeoutMs: number): Promise<ConvSendOps["send"] | null> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const ops = convSendRegistry.get(convId);
    if (ops) return ops.send;
    if (Date.now() >= deadline) return null;
    await new Promise((r) => setTimeout(r, CONV_SEND_POLL_MS));
  }
}

/** The registered abort of a conversation's running turn, if any. */
export function convAbort(convId: string): ((reason: AbortReason) => unknown) | undefined {
  const ops = convSendRegistry.get(convId);
  return ops ? (reason) => ops.stop(reason) : undefined;
}
