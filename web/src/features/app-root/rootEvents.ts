// The page events the root turns into view changes (the project ones are the projects feature's).
import { listen } from "$lib/bridge";
import type { RootState } from "./rootState.svelte";
import { issueValuesOf } from "./rootState.svelte";

/** The tab operations the root asks for; the ones the tabs store does not offer yet do nothing. */
export interface RootTabs {
  tabs: ReadonlyArray<{ id: string }>;
  activeTabId: string;
  createTab?: (activate?: boolean) => string;
  closeTab?: (tabId: string) => void;
  cycle?: (direction: "prev" | "next") => void;
  openConversation?: (convId: string, say?: (note: string) => void) => unknown;
  addPanel?: () => void;
}

/** Closes the active tab, never the last one. */
export function closeActiveTab(tabs: RootTabs): void {
  if (tabs.tabs.length > 1) tabs.closeTab?.(tabs.activeTabId);
}

export function installRootEvents(state: RootState, tabs: RootTabs, target: EventTarget = window): () => void {
  const detailOf = (event: Event) => ((event as CustomEvent).detail ?? {}) as Record<string, unknown>;
  const handlers: Record<string, (event: Event) => void> = {
    "zentrova:open-settings": (e) => {
      const category = detailOf(e).category;
      state.openSettings(typeof category === "string" ? category : null);
    },
    "zentrova:open-conversation": (e) => {
      const convId = detailOf(e).convId;
      state.view = "chat";
      if (typeof convId === "string" && convId) void tabs.openConversation?.(convId, (note) => state.showError(note));
    },
    "zentrova:ui-issue-open": (e) => state.openIssueReporter(issueValuesOf(detailOf(e))),
  };
  // These two come from the back end, through the shell's event bus.
  const shellHandlers: Record<string, (payload: unknown) => void> = {
    "bug-reporter://open": (payload) => state.openIssueReporter(issueValuesOf(payload)),
    "zentrova:close-active-tab": () => closeActiveTab(tabs),
  };
  for (const [name, handler] of Object.entries(handlers)) target.addEventListener(name, handler);
  const unlisteners: Array<() => void> = [];
  let stopped = false;
  for (const [name, handler] of Object.entries(shellHandlers)) {
    listen<unknown>(name, (event) => handler(event.payload))
      .then((unlisten) => (stopped ? unlisten() : unlisteners.push(unlisten)))
      .catch((err) => console.warn("[app-root] shell event unavailable:", name, err));
  }
  return () => {
    stopped = true;
    for (const [name, handler] of Object.entries(handlers)) target.removeEventListener(name, handler);
    for (const unlisten of unlisteners) unlisten();
  };
}
