// The conversation history panel: every saved conversation, grouped, searched and managed.
// Loaded at its first opening.
import { lazyPart } from "$lib/ui";
export const historyPanel = lazyPart("Historique", () => import("./HistoryPanel.svelte").then((m) => m.default));
export { groupHistory, relativeDate, displayTitle, RECENT_MS, type HistoryEntry, type HistorySection, type HistoryGroup, type SessionStateRow, type SearchHit } from "./historyModel";
export { readGeometry, clampGeometry, startsDrag, WINDOW_POSITION_KEY, type Geometry } from "./historyWindow";
export { searchHistory, searchPorts, residentHits, type SearchPorts, type SearchOptions } from "./historySearch";
