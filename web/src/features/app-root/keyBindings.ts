// The root's chords come from the page-wide key table.
import { keybindings } from "$lib/keybindings";

export type RootAction = string;
export const matchesBinding = keybindings.matches;
export const matchesZoom = keybindings.matchesZoom;
