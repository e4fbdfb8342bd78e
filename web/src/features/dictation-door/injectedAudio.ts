// Injected audio: a clip that replaces what the microphone captures, chunk by chunk, until it is
// used up; then the dictation ends as a key release would.
import { emit } from "$lib/bridge";
import { registerUiAction, requiredStringArg } from "$lib/uiActions";
import { base64ToBytes } from "./audioBytes";

let armed: { bytes: Uint8Array; at: number; done: () => void } | null = null;

export function armInjectedAudio(bytes: Uint8Array, done: () => void): void {
  armed = { bytes, at: 0, done };
}

export const isInjectedAudioArmed = (): boolean => armed !== null;

/** The chunk itself, or one of the same length filled from the armed clip (zero-padded at its end). */
export function substituteInjectedAudio(chunk: ArrayBuffer): ArrayBuffer {
  const clip = armed;
  if (!clip) return chunk;
  const out = new Uint8Array(chunk.byteLength);
  const part = clip.bytes.subarray(clip.at, clip.at + out.length);
  out.set(part);
  clip.at += part.length;
  if (clip.at >= clip.bytes.length) {
    armed = null;
    queueMicrotask(clip.done);
  }
  return out.buffer;
}

let registered = false;
export function registerInjectWavActions(): void {
  if (registered) return;
  registered = true;
  registerUiAction("dictation.injectWav", (args) => {
    const bytes = base64ToBytes(requiredStringArg(args, "pcm_b64"));
    armInjectedAudio(bytes, () => void emit("global-shortcut:dictation", "released").catch(() => {}));
    return { armed: true, bytes: bytes.length, audio_ms: Math.round(bytes.length / 32) };
  });
  registerUiAction("dictation.proofConfig", () => {
    throw new Error("Proof configuration requires an isolated dev slot");
  });
  for (const name of ["dictation.proofAppearance", "dictation.proofPress"])
    registerUiAction(name, () => {
      throw new Error("Isolated dev slot required");
    });
}

export function resetInjectedAudioForTests(): void {
  armed = null;
}
