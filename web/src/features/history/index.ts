// The conversation history panel: every saved conversation, grouped, searched and managed.
// Loaded at its first opening.
import { lazyPart } from "$lib/ui";
export const historyPanel = lazyPart("Historique", () => import("./HistoryPanel.svelte").then((m) => m.default));
export type { HistoryEntry, HistorySection, HistoryGroup, SessionStateRow, SearchHit } from "./historyModel";
export type { Geometry } from "./historyWindow";
export type { SearchPorts, SearchOptions } from "./historySearch";
