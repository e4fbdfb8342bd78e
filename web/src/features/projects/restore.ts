// A restored tab gets its catalog back; one whose project was a worktree that is gone moves to
// the worktree's parent project when that one still exists.
import { invoke } from "$lib/bridge";
import { createSystemMessage } from "$features/chat";
import { normalizeProjectPath } from "./projectPath";
import { docFolderOf, type ProjectStore } from "./projectRouting";
import { projectDocs } from "./ports";

const WORKTREES = "/.claude/worktrees/";

export type FolderExists = (path: string) => Promise<boolean>;

export const folderExists: FolderExists = (path) => invoke<boolean>("resolve_probe_exists", { targetPath: path });

/** The project a worktree path belongs to, in the path's own slashes; null when it is none. */
export function worktreeParentOf(path: string): string | null {
  const normal = normalizeProjectPath(path);
  const at = normal.lastIndexOf(WORKTREES);
  if (at <= 0) return null;
  const name = normal.slice(at + WORKTREES.length);
  if (name === "" || name.includes("/")) return null;
  const parent = normal.slice(0, at);
  return path.includes("\\") ? parent.replace(/\//g, "\\") : parent;
}

/** The path itself, unless it is a vanished worktree whose parent exists. */
export async function recoverStaleWorktreeProject(path: string, exists: FolderExists = folderExists): Promise<string> {
  const parent = worktreeParentOf(path);
  if (parent === null || (await exists(path))) return path;
  return (await exists(parent)) ? parent : path;
}

export interface HydrateDeps {
  exists?: FolderExists;
  /** Saves the conversation after the move (debounced by its owner). */
  scheduleSave?: (store: ProjectStore) => void;
}

/** For a tab that has a project and no catalog. Stops as soon as the tab's project changes. */
export async function hydrateProjectDocs(store: ProjectStore, deps: HydrateDeps = {}): Promise<void> {
  const original = store.projectPath;
  if (!original || store.projectDocs.length > 0) return;
  try {
    const target = await recoverStaleWorktreeProject(original, deps.exists);
    if (store.projectPath !== original) return;
    if (target === original) {
      const docs = await projectDocs.collectDocs(docFolderOf(original), undefined, "tabs.hydrateProjectDocs");
      if (store.projectPath === original) store.projectDocs = docs;
      return;
    }
    const parent = normalizeProjectPath(target);
    store.projectPath = parent;
    store.runBashCwd = null;
    const context = await projectDocs.loadProjectContext(parent);
    if (store.projectPath !== parent) return;
    store.projectDocs = context.docs;
    store.userContext = context.userContext;
    store.injectedDocs = context.injectedDocs;
    store.messages = [
      ...store.messages,
      createSystemMessage(
        `📂 Projet restauré depuis un ancien worktree · contexte actualisé : ${context.contextFileCount} fichier(s), ${context.injectedDocs.length} doc(s).`,
      ),
    ];
    deps.scheduleSave?.(store);
  } catch (err) {
    console.warn("[tabs] restore project docs failed:", original, err);
  }
}
