// How a folder becomes a tab's project, and the in-page request that asks for it.
import type { ChatStore } from "./chatStore.svelte";
import type { TabsState } from "./tabs";

export const normalizeProjectPath = (path: string): string => path.replace(/\\/g, "/").replace(/\/+$/, "");

/** Writes the normal form; a different project never keeps the previous terminal folder. */
export function setStoreProject(store: ChatStore, path: string, docs: unknown[]): string {
  const next = normalizeProjectPath(path);
  if (next !== normalizeProjectPath(store.projectPath)) store.runBashCwd = null;
  store.projectPath = next;
  store.projectDocs = docs;
  return next;
}

/** By tab id when given, else the active tab; null when no tab has that id. */
export function applyProjectToTab(tabs: TabsState, tabId: string | null, path: string, docs: unknown[]): string | null {
  const store = tabId ? tabs.getStore(tabId) : tabs.getActiveStore();
  return store ? setStoreProject(store, path, docs) : null;
}

/**
 * Answers "zentrova:open-project-path" {path, tabId}: the tab takes the project, then
 * "zentrova:project-opened" is raised, also when the open failed, so waiting callers never hang.
 * Returns the teardown.
 */
export function installOpenProjectPathListener(tabs: TabsState, target: EventTarget = window): () => void {
  const onOpen = (event: Event) => {
    const detail = (event as CustomEvent<{ path?: unknown; tabId?: unknown }>).detail ?? {};
    const path = typeof detail.path === "string" ? detail.path : "";
    const tabId = typeof detail.tabId === "string" ? detail.tabId : "";
    try {
      if (path.trim()) applyProjectToTab(tabs, tabId || null, path, []);
    } catch (err) {
      console.warn("[project] open failed:", err);
    }
    target.dispatchEvent(new CustomEvent("zentrova:project-opened", { detail: { path, tabId } }));
  };
  target.addEventListener("zentrova:open-project-path", onOpen);
  return () => target.removeEventListener("zentrova:open-project-path", onOpen);
}
