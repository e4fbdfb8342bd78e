// How a folder becomes a tab's project: the normal form is written with its documentation
// catalog, and a different project never keeps the terminal folder of the previous one.
import { normalizeProjectPath } from "./projectPath";
import { recordProjectOpened } from "./recentProjects";
import { projectDocs, projectTiming } from "./ports";

/** The fields of a tab's chat store that a project open writes. */
export interface ProjectStore {
  convId: string;
  projectPath: string;
  projectDocs: unknown[];
  runBashCwd: string | null;
  userContext: string;
  injectedDocs: unknown[];
  messages: unknown[];
}

export interface ProjectTabs {
  tabs: ReadonlyArray<{ id: string; store: ProjectStore }>;
  activeTabId: string;
  getStore(tabId: string): ProjectStore | null;
  getActiveStore(): ProjectStore;
}

/** What the application root shows around an open. */
export interface ProjectShell {
  setLoading(on: boolean): void;
  /** The empty-documentation notice; an empty text clears it. */
  showDocsHint(text: string): void;
  showError(text: string): void;
  /** Forgets the document viewer's search results, selected document and levels. */
  clearDocsSelection(): void;
}

export interface ProjectRoutingEnv {
  tabs: ProjectTabs;
  shell: ProjectShell;
  /** The welcome projects' folder, whose empty catalogs need no notice; empty when unknown. */
  welcomeRoot?: () => string;
}

export const errorText = (err: unknown): string =>
  typeof err === "string" ? err : err instanceof Error ? err.message : JSON.stringify(err) ?? String(err);

export const docFolderOf = (projectPath: string): string => `${normalizeProjectPath(projectPath)}/doc`;

/** Writes the normal form; a different project never keeps the previous terminal folder. */
export function setStoreProject(store: ProjectStore, path: string, docs: unknown[]): string {
  const next = normalizeProjectPath(path);
  if (next !== normalizeProjectPath(store.projectPath)) store.runBashCwd = null;
  store.projectPath = next;
  store.projectDocs = docs;
  return next;
}

export const setActiveTabProject = (tabs: ProjectTabs, path: string, docs: unknown[]): string =>
  setStoreProject(tabs.getActiveStore(), path, docs);

/** Null when no tab has that id. */
export function setTabProject(tabs: ProjectTabs, tabId: string, path: string, docs: unknown[]): string | null {
  const store = tabs.getStore(tabId);
  return store ? setStoreProject(store, path, docs) : null;
}

/** By tab id when given, else the active tab. */
export const applyProjectToTab = (tabs: ProjectTabs, tabId: string | null, path: string, docs: unknown[]): string | null =>
  tabId ? setTabProject(tabs, tabId, path, docs) : setActiveTabProject(tabs, path, docs);

/** For callers outside the window's routing (agents, automation): the catalog comes along. */
export async function openProjectWithDocs(store: ProjectStore, path: string, caller = "agentRuntime"): Promise<{ path: string; n_docs: number }> {
  const normal = normalizeProjectPath(path);
  const docs = await projectDocs.collectDocs(docFolderOf(normal), undefined, caller);
  setStoreProject(store, normal, docs);
  return { path: normal, n_docs: docs.length };
}

function insideFolder(path: string, root: string): boolean {
  const r = normalizeProjectPath(root);
  return r !== "" && (path === r || path.startsWith(r + "/"));
}

/**
 * Opens the folder in the tab (the active one without id): catalog, tab, recent list, notice.
 * Never throws: a failure shows in the banner, keeps the tab's project and gives an empty catalog.
 */
export async function openProjectInTab(env: ProjectRoutingEnv, path: string, tabId?: string | null): Promise<unknown[]> {
  env.shell.setLoading(true);
  env.shell.showDocsHint("");
  try {
    const normal = normalizeProjectPath(path);
    const docFolder = docFolderOf(normal);
    const docs = await projectTiming.measureStep("project_collect_docs", () => projectDocs.collectDocs(docFolder, undefined, "App.openProject"), {
      path: normal,
    });
    env.shell.clearDocsSelection();
    if (applyProjectToTab(env.tabs, tabId || null, normal, docs) === null) return [];
    recordProjectOpened(normal);
    if (docs.length === 0 && !insideFolder(normal, env.welcomeRoot?.() ?? "")) env.shell.showDocsHint(projectDocs.emptyDocsNotice(docFolder));
    return docs;
  } catch (err) {
    env.shell.showError(`Erreur de chargement des docs : ${errorText(err)}`);
    return [];
  } finally {
    env.shell.setLoading(false);
  }
}

/** The active tab's project as one live object. */
export function activeProject(tabs: ProjectTabs): { path: string; docs: unknown[] } {
  return {
    get path() {
      return tabs.getActiveStore().projectPath;
    },
    set path(next: string) {
      setActiveTabProject(tabs, next, tabs.getActiveStore().projectDocs);
    },
    get docs() {
      return tabs.getActiveStore().projectDocs;
    },
    set docs(next: unknown[]) {
      tabs.getActiveStore().projectDocs = next;
    },
  };
}

/** "<project>/doc" of the active tab, or "" without a project. */
export function activeProjectDocPath(tabs: ProjectTabs): string {
  const path = tabs.getActiveStore().projectPath;
  return path ? `${path}/doc` : "";
}
