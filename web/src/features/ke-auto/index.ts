// The autonomous task-list mode's state, file and reminders, and its automation panel.
import { lazyPart } from "$lib/ui";
export * from "./state";
/** The development tools' automation panel, loaded at its first opening. */
export const keAutoPanel = lazyPart("Automatisation ke-auto", () => import("./KeAutoPanel.svelte").then((m) => m.default));
