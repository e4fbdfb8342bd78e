// The conversation history panel: every saved conversation, grouped, searched and managed.
export { default as HistoryPanel } from "./HistoryPanel.svelte";
export { groupHistory, relativeDate, displayTitle, RECENT_MS, type HistoryEntry, type HistorySection, type HistoryGroup, type SessionStateRow, type SearchHit } from "./historyModel";
export { readGeometry, clampGeometry, startsDrag, WINDOW_POSITION_KEY, type Geometry } from "./historyWindow";
export { searchHistory, searchPorts, residentHits, type SearchPorts, type SearchOptions } from "./historySearch";
