// Which repository a `/ke-fix` run works on: the open project when it carries the marker file or
// when the maker's desktop repository cannot be found, else that repository (opened, or only named).
import { invoke } from "$lib/bridge";
import { loadCfg } from "$lib/tuning";
import { safeExists } from "$features/project-context";

export const FIX_REPO_MARKER = "scripts/lib/ke-fix-repo.json";

export interface RepositoryTarget {
  path: string | null;
  servedWorktree: boolean;
  label: string;
}

export interface FixRepoPorts {
  exists(projectPath: string, path: string): Promise<boolean>;
  resolveDesktopRepo(): Promise<string | null>;
  switchAllowed(): boolean;
}

const trimSeparators = (p: string) => p.replace(/[\\/]+$/, "");
const labelOf = (p: string) => trimSeparators(p.replace(/\\/g, "/")).split("/").at(-1) ?? "";

/** The maker's desktop repository, asked of the back end; null when it has no answer. */
export async function resolveDesktopRepoPath(): Promise<string | null> {
  try {
    const path = await invoke<unknown>("resolve_desktop_repo", {});
    return typeof path === "string" && path.trim() ? path.trim() : null;
  } catch {
    return null;
  }
}

/** `ke_fix_switch_to_desktop`: absent, 1 or "1" allows; a failed read allows. */
export function switchToDesktopAllowed(read: () => unknown = () => (loadCfg() as Record<string, unknown>).ke_fix_switch_to_desktop): boolean {
  try {
    const v = read();
    return v === undefined || v === null || v === 1 || v === "1";
  } catch {
    return true;
  }
}

const defaultPorts: FixRepoPorts = {
  exists: (projectPath, path) => safeExists(projectPath, path),
  resolveDesktopRepo: resolveDesktopRepoPath,
  switchAllowed: () => switchToDesktopAllowed(),
};

export function repositoryTarget(path: string | null): RepositoryTarget {
  return { path, servedWorktree: !!path && path.replace(/\\/g, "/").includes("/.claude/worktrees/"), label: path ? labelOf(path) : "" };
}

/** Step 2 alone, for the send flow's port: the desktop repository with its label, or null. */
export async function desktopRepoForSend(ports: Pick<FixRepoPorts, "resolveDesktopRepo"> = defaultPorts): Promise<{ path: string; label: string } | null> {
  const path = await ports.resolveDesktopRepo().catch(() => null);
  return path ? { path, label: repositoryTarget(path).label } : null;
}

const chosen = new Map<string, string>();

export function resetFixRepositoriesForTests(): void {
  chosen.clear();
}

/** Chooses the repository of a `/ke-fix` run and remembers it for the conversation. */
export async function pickFixRepository(
  store: { convId: string; appendSystemMessage(text: string): void },
  projectPath: string,
  openProject: (path: string) => Promise<void> | void,
  ports: FixRepoPorts = defaultPorts,
): Promise<string> {
  const project = trimSeparators(projectPath);
  let marker = false;
  if (project) {
    try {
      marker = await ports.exists(project, `${project}/${FIX_REPO_MARKER}`);
    } catch {
      marker = false;
    }
  }
  const resolved = marker ? null : await ports.resolveDesktopRepo().catch(() => null);
  const target = repositoryTarget(resolved);
  let path = project;
  if (target.path) {
    path = target.path;
    if (ports.switchAllowed()) {
      await openProject(target.path);
      store.appendSystemMessage(`📂 ${target.label}`);
    } else store.appendSystemMessage(`🎯 ${target.label}`);
  }
  if (store.convId && path) chosen.set(store.convId, path);
  return path;
}

export const fixRepositoryFor = (convId: string, projectPath: string): string => chosen.get(convId) ?? projectPath ?? "";
