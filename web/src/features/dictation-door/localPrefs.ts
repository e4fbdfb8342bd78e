// Device-local switches of dictation, in the page's own storage; a read or write never throws.
export function localGet(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function localSet(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    /* storage full or absent */
  }
}

export const FOCUS_PREWARM_KEY = "zentrova.voicePrewarm.focusPreroll";
/** The microphone stays warm once opened, for the composer's focus (off unless "true"). */
export const isFocusPrewarmEnabled = (): boolean => localGet(FOCUS_PREWARM_KEY) === "true";
