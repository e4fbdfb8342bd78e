// Test kit of the projects feature: plain tabs with plain stores.
import type { ProjectShell, ProjectStore, ProjectTabs } from "./projectRouting";

export function fakeStore(fields: Partial<ProjectStore> = {}): ProjectStore {
  return { convId: "conv-1", projectPath: "", projectDocs: [], runBashCwd: null, userContext: "", injectedDocs: [], messages: [], ...fields };
}

export function fakeTabs(...stores: ProjectStore[]): ProjectTabs & { tabs: Array<{ id: string; store: ProjectStore }> } {
  const list = (stores.length ? stores : [fakeStore()]).map((store, i) => ({ id: `tab-${i + 1}`, store }));
  return {
    tabs: list,
    activeTabId: list[0]!.id,
    getStore: (id) => list.find((t) => t.id === id)?.store ?? null,
    getActiveStore() {
      return (list.find((t) => t.id === this.activeTabId) ?? list[0]!).store;
    },
  };
}

export function recordingShell(): ProjectShell & { log: string[] } {
  const log: string[] = [];
  return {
    log,
    setLoading: (on) => log.push(`loading:${on}`),
    showDocsHint: (text) => log.push(`hint:${text}`),
    showError: (text) => log.push(`error:${text}`),
    clearDocsSelection: () => log.push("clear-selection"),
  };
}
