// The microphone's state as the windows show it: this window's own, or the one another window
// (the dictation popup) announces. Light: the main window hears the announcements from its start.
import type { MicSessionState } from "./types";

export const PRESENTATION_EVENT = "voxtral:mic-presentation";

let presentation: MicSessionState = "idle";
const listeners = new Set<(s: MicSessionState) => void>();

export function setPresentation(state: MicSessionState): void {
  presentation = state;
  for (const l of [...listeners]) {
    try {
      l(state);
    } catch {
      /* a listener's fault stays its own */
    }
  }
}
export const getMicPresentation = (): MicSessionState => presentation;
export function onMicPresentationChange(listener: (s: MicSessionState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

let listening = false;
/** Listens to the state other windows announce. */
export function listenMicPresentation(): void {
  if (listening) return;
  listening = true;
  try {
    const incoming = typeof BroadcastChannel === "function" ? new BroadcastChannel(PRESENTATION_EVENT) : null;
    if (incoming) incoming.onmessage = (e) => setPresentation(e.data as MicSessionState);
  } catch {
    /* no channel */
  }
}
