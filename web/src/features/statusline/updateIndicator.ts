// The updater's last result, drawn by the status line: the updater loads after the mount and
// writes here, and the status line lays the text out in its own row, where it shrinks before any
// neighbour does instead of covering one.
import { writable } from "svelte/store";

export interface UpdateIndicator {
  text: string;
  tone: string;
}

export const updateIndicator = writable<UpdateIndicator>({ text: "", tone: "info" });
