// Recording a shortcut from the keyboard for one action, and storing it as its primary
// binding or as one more alternative.
import type { KeyChord } from "./defaults.ts";
import { keybindings } from "./keybindings.ts";

export type RecordMode = "replace" | "add";

export interface RecordedChord {
  key: string;
  codes: string[];
  mod: boolean;
  shift: boolean;
  alt: boolean;
}

const MODIFIER_KEYS = new Set(["Control", "Meta", "Shift", "Alt", "AltGraph", "OS", "Hyper", "Super"]);

/** Accumulates modifiers and the last non-modifier key; completes on key release once a key is held. */
export class ShortcutRecorder {
  private mod = false;
  private shift = false;
  private alt = false;
  private key: string | null = null;
  private code = "";
  private touched = false;

  keydown(event: KeyboardEvent): void {
    this.touched = true;
    if (event.ctrlKey || event.metaKey || event.key === "Control" || event.key === "Meta") this.mod = true;
    if (event.shiftKey) this.shift = true;
    if (event.altKey || event.key === "Alt" || event.key === "AltGraph") this.alt = true;
    if (!MODIFIER_KEYS.has(event.key) && event.code) {
      this.key = event.key;
      this.code = event.code;
    }
  }

  /** The finished chord at the release of a key, once a non-modifier key was held. */
  keyup(_event: KeyboardEvent): RecordedChord | null {
    if (this.key === null) return null;
    return { key: this.key, codes: [this.code], mod: this.mod, shift: this.shift, alt: this.alt };
  }

  /** "Tape un raccourci…" until something is pressed, then the chord so far. */
  progressText(): string {
    if (!this.touched) return "Tape un raccourci…";
    return keybindings.formatChord({ key: this.key ?? "…", mod: this.mod, shift: this.shift, alt: this.alt });
  }
}

const sameChord = (a: KeyChord, b: RecordedChord) =>
  a.key.toLowerCase() === b.key.toLowerCase() &&
  (a.codes?.[0] ?? "") === b.codes[0] &&
  (a.mod ?? true) === b.mod &&
  (a.shift ?? false) === b.shift &&
  (a.alt ?? false) === b.alt;

/** Stores a recorded chord for an action and announces the change; false when it was already bound. */
export function storeRecordedChord(actionId: string, chord: RecordedChord, mode: RecordMode): boolean {
  const current = keybindings.getEffective(actionId);
  if (!current) return false;
  const alternatives = current.alternatives ?? [];
  if (mode === "replace") {
    keybindings.setOverride(actionId, { ...chord, ...(alternatives.length ? { alternatives } : {}) });
  } else {
    if (keybindings.bindings(actionId).some((b) => sameChord(b, chord))) return false;
    keybindings.setOverride(actionId, { ...keybindings.getOverride(actionId), alternatives: [...alternatives, chord] });
  }
  keybindings.notifyKeybindingChanged(actionId);
  return true;
}

/** Removes one alternative (index into the alternatives, not counting the primary). */
export function removeAlternative(actionId: string, index: number): void {
  const current = keybindings.getEffective(actionId);
  if (!current?.alternatives || index < 0 || index >= current.alternatives.length) return;
  keybindings.setOverride(actionId, { ...keybindings.getOverride(actionId), alternatives: current.alternatives.filter((_, i) => i !== index) });
  keybindings.notifyKeybindingChanged(actionId);
}
