// The reactive cells of the window's tabs, so the tab strip and the views follow every change.
import type { Tab } from "./tabs";

export class TabCells {
  tabs = $state.raw<Tab[]>([]);
  activeTabId = $state("");
  conversationIndexReady = $state(false);
}
