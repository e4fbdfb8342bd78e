// The two bindings the operating system also knows: a change of either is registered again
// with the back end, and the outcome announced to the page.
import { settings } from "$lib/settings";
import type { KeyChord } from "./defaults.ts";
import { keybindings } from "./keybindings.ts";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

const GLOBAL_SHORTCUTS: Record<string, { command: string; event: string }> = {
  globalFocus: { command: "set_global_focus_shortcut", event: "zentrova:global-focus-shortcut-result" },
  globalDictation: { command: "set_global_dictation_shortcut", event: "zentrova:global-dictation-shortcut-result" },
};

/** The accelerator of a chord, e.g. "CommandOrControl+Shift+J"; the physical key wins over the typed one. */
export function chordToAccelerator(chord: KeyChord): string {
  const parts: string[] = [];
  if (chord.mod !== false) parts.push("CommandOrControl");
  if (chord.shift === true) parts.push("Shift");
  if (chord.alt === true) parts.push("Alt");
  const code = chord.codes?.[0];
  let key: string;
  if (code) key = code.replace(/^(Key|Digit)(?=.$)/, "");
  else if (chord.key === " ") key = "Space";
  else key = chord.key.length === 1 ? chord.key.toUpperCase() : chord.key;
  parts.push(key);
  return parts.join("+");
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Subscribes the global bindings; returns the unsubscribe. */
export function installGlobalShortcutSync(invoke: Invoke): () => void {
  return keybindings.subscribeKeybinding((actionId) => {
    const target = GLOBAL_SHORTCUTS[actionId];
    const binding = keybindings.getEffective(actionId);
    if (!target || !binding) return;
    // The dictation shortcut exists only while dictation into other applications is on.
    if (actionId === "globalDictation" && settings.getItem("zentrova.dictationWindowMode") !== "true") return;
    const announce = (detail: { ok: boolean; error: string | null }) => window.dispatchEvent(new CustomEvent(target.event, { detail }));
    invoke(target.command, { accel: chordToAccelerator(binding) }).then(
      () => announce({ ok: true, error: null }),
      (err) => announce({ ok: false, error: errorText(err) }),
    );
  });
}
