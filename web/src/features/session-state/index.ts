// The page's views of a conversation's session state: its side panel and what it shows.
export { default as SessionStatePanel } from "./SessionStatePanel.svelte";
export * from "./panelView";
export { scrollToMessage } from "./scrollTo";
