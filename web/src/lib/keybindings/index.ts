export { keybindings, KEYBINDING_OVERRIDES_KEY, KEYBINDING_CHANGED_EVENT, type ZoomChord, type KeybindingOverride } from "./keybindings.ts";
export { DEV_ONLY_ACTIONS, detectPlatform, type KeyActionId, type KeyBinding, type KeyChord, type Platform } from "./defaults.ts";
export { chordToAccelerator, installGlobalShortcutSync, registerDictationShortcut, type LayoutMap, type ShortcutErrorReporter, type GlobalShortcutOptions } from "./globalShortcuts.ts";
// The editor's row (KeybindingRow.svelte, with its recorder) is imported by the settings screen
// itself, whose chunk it joins.
