// The page's one panels state over the window's tabs, kept in step with the open tabs and the
// round-hold gate.
import { untrack } from "svelte";
import { MAX_TABS, tabsState } from "$features/chat-view";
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

let uninstall: (() => void) | null = null;

/** Installed once by the root: the providers, and the two effects on open tabs and hold scope. */
export function installPanels(): () => void {
  if (uninstall) return uninstall;
  const removeProviders = panelsState.install();
  const stopEffects = $effect.root(() => {
    $effect(() => {
      const ids = tabsState.tabs.map((t) => t.id);
      untrack(() => panelsState.forgetClosedTabs(ids));
    });
    $effect(() => {
      void panelsState.holdScope;
      untrack(() => panelsState.syncHold());
    });
  });
  uninstall = () => {
    stopEffects();
    removeProviders();
    uninstall = null;
  };
  return uninstall;
}
