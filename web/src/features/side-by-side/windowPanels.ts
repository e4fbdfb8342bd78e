// The page's one panels state over the window's tabs; the panels' install, their views and the
// multi-variant launch all read it.
import { MAX_TABS, tabsState } from "$features/tabs";
import { PanelsState, type PanelTabs } from "./panelsState.svelte";

const panelTabs: PanelTabs = {
  get tabs() {
    return tabsState.tabs;
  },
  get activeTabId() {
    return tabsState.activeTabId;
  },
  maxTabs: MAX_TABS,
  createTab: (activate) => tabsState.createTab(activate),
  setActive: (tabId) => tabsState.setActive(tabId),
  setDisplayedTabsProvider: (provider) => tabsState.setDisplayedTabsProvider(provider),
};

export const panelsState = new PanelsState(panelTabs);
