// The page's views of a conversation's session state: its side panel and what it shows.
// Loaded at its first opening.
import { lazyPart } from "$lib/ui";
export const sessionStatePanel = lazyPart("État de session", () => import("./SessionStatePanel.svelte").then((m) => m.default));
export * from "./panelView";
export { scrollToMessage } from "./scrollTo";
