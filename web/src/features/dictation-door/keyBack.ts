// Both Shift keys held give a dictation key bound without modifiers back to the field: its
// character is typed instead of starting a dictation.
import { keybindings } from "$lib/keybindings";
import { insertAtCaret } from "./dictationApplyPolicy";

const heldShifts = new Set<string>();

export function trackShiftKeys(event: KeyboardEvent): void {
  if (event.code !== "ShiftLeft" && event.code !== "ShiftRight") return;
  if (event.type === "keydown") heldShifts.add(event.code);
  else heldShifts.delete(event.code);
}

export const clearShiftKeys = (): void => heldShifts.clear();

/** True when the key was given back (its character inserted, its default prevented). */
export function giveDictationKeyBack(event: KeyboardEvent, target: EventTarget | null = event.target, bindings: readonly string[] = ["voiceToggle", "voiceTogglePick"]): boolean {
  if (event.defaultPrevented || event.key === "Shift" || heldShifts.size < 2) return false;
  const el = (target instanceof Element ? target : null) ?? globalThis.document?.activeElement ?? null;
  if (!el) return false;
  for (const id of bindings) {
    for (const chord of keybindings.bindings(id)) {
      if (chord.mod !== false || chord.alt === true || !chord.codes?.includes(event.code)) continue;
      insertAtCaret(el, chord.key);
      event.preventDefault();
      return true;
    }
  }
  return false;
}

let installed = false;

/** On the page's window, ahead of the shortcut handlers. */
export function installDictationKeyBack(win: Window = window): void {
  if (installed) return;
  installed = true;
  win.addEventListener("keydown", (e) => (trackShiftKeys(e), void giveDictationKeyBack(e)), true);
  win.addEventListener("keyup", trackShiftKeys, true);
  win.addEventListener("blur", clearShiftKeys);
}
