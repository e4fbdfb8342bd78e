// The projects the user opened lately (at most ten, newest first) and the one opened by default,
// both kept in page storage. Storage failures are swallowed: an empty list, no default.

export interface RecentProject {
  path: string;
  lastOpened: number;
  openCount?: number;
}

export const RECENT_PROJECTS_KEY = "zentrova.recentProjects";
export const DEFAULT_PROJECT_KEY = "zentrova.defaultProject";
export const RECENT_PROJECTS_CHANGED_EVENT = "zentrova:recent-projects-changed";
export const MAX_RECENT_PROJECTS = 10;

const storage = (): Storage | undefined => globalThis.localStorage;

const isRecentProject = (v: unknown): v is RecentProject =>
  typeof v === "object" && v !== null && typeof (v as RecentProject).path === "string" && typeof (v as RecentProject).lastOpened === "number";

const countOf = (p: RecentProject): number => (typeof p.openCount === "number" ? p.openCount : 1);

export function readRecentProjects(): RecentProject[] {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(RECENT_PROJECTS_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter(isRecentProject) : [];
  } catch {
    return [];
  }
}

function writeRecentProjects(list: RecentProject[]): void {
  try {
    storage()?.setItem(RECENT_PROJECTS_KEY, JSON.stringify(list.slice(0, MAX_RECENT_PROJECTS)));
  } catch {
    /* a full or refused storage keeps the previous list */
  }
  globalThis.dispatchEvent?.(new Event(RECENT_PROJECTS_CHANGED_EVENT));
}

export const recentProjectsByLastOpened = (): RecentProject[] => readRecentProjects().sort((a, b) => b.lastOpened - a.lastOpened);

export const recentProjectsByOpenCount = (): RecentProject[] =>
  readRecentProjects().sort((a, b) => countOf(b) - countOf(a) || b.lastOpened - a.lastOpened);

/** Moves the path to the front with one more open. */
export function recordProjectOpened(path: string, now: number = Date.now()): void {
  const list = readRecentProjects();
  const previous = list.find((p) => p.path === path);
  const rest = list.filter((p) => p.path !== path);
  writeRecentProjects([{ path, lastOpened: now, openCount: previous ? countOf(previous) + 1 : 1 }, ...rest]);
}

/** A removed project is no longer the default either. */
export function removeRecentProject(path: string): void {
  writeRecentProjects(readRecentProjects().filter((p) => p.path !== path));
  if (getDefaultProject() === path) setDefaultProject(null);
}

export function getDefaultProject(): string | null {
  try {
    const value = storage()?.getItem(DEFAULT_PROJECT_KEY) ?? "";
    return value.trim() ? value : null;
  } catch {
    return null;
  }
}

export function setDefaultProject(path: string | null): void {
  try {
    if (path && path.trim()) storage()?.setItem(DEFAULT_PROJECT_KEY, path);
    else storage()?.removeItem(DEFAULT_PROJECT_KEY);
  } catch {
    /* ignored, as every storage failure here */
  }
}
