// The root's chords come from the page-wide key table.
import { keybindings, type KeyActionId } from "$lib/keybindings";

export type RootAction = KeyActionId;
export const matchesBinding = keybindings.matches;
export const matchesZoom = keybindings.matchesZoom;
