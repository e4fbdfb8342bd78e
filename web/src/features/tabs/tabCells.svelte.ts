// The reactive cells of the window's tabs, so the tab strip and the views follow every change.
import type { ChatStore } from "$features/chat-store";

export interface Tab {
  id: string;
  store: ChatStore;
  inactiveSince: number | null;
}

export class TabCells {
  tabs = $state.raw<Tab[]>([]);
  activeTabId = $state("");
  conversationIndexReady = $state(false);
}
