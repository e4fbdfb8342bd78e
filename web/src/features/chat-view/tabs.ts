// The window's tabs, each with its chat store. The page opens one tab for now.
import { configureChatPorts, type ChatStoreLike } from "$features/chat";
import { ChatStore } from "./chatStore.svelte";

export interface Tab {
  id: string;
  store: ChatStore;
}

let counter = 0;

function createTabsState() {
  const state = {
    tabs: [] as Tab[],
    activeTabId: "",
    ensureInit(): void {
      if (state.tabs.length) return;
      const tab = { id: `tab-${++counter}`, store: new ChatStore() };
      state.tabs = [tab];
      state.activeTabId = tab.id;
    },
    getStore(tabId: string): ChatStore | null {
      state.ensureInit();
      return state.tabs.find((t) => t.id === tabId)?.store ?? null;
    },
    getStoreByConvId(convId: string): ChatStore | null {
      state.ensureInit();
      if (!convId) return null;
      return state.tabs.find((t) => t.store.convId === convId)?.store ?? null;
    },
    getActiveStore(): ChatStore {
      state.ensureInit();
      return (state.tabs.find((t) => t.id === state.activeTabId) ?? state.tabs[0]!).store;
    },
  };
  return state;
}

export const tabsState = createTabsState();
export type TabsState = typeof tabsState;

// The chat client finds a conversation's store through these.
const asPort = (store: ChatStore | null) => store as unknown as ChatStoreLike | null;
configureChatPorts({
  tabs: { getStoreByConvId: (id) => asPort(tabsState.getStoreByConvId(id)), getActiveStore: () => asPort(tabsState.getActiveStore()) },
});

/** Test seam: forget every tab. */
export function resetTabsForTests(): void {
  tabsState.tabs = [];
  tabsState.activeTabId = "";
}
