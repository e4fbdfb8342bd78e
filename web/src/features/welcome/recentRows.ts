// The rows of the welcome screen's recent projects: newest first, the tab's own project first
// when the list lacks it, each with the time since it was last opened.
import { worktreeLabel } from "$features/project-context";
import { normalizeProjectPath, type RecentProject } from "$features/projects";

export interface RecentRow {
  path: string;
  label: string;
  lastOpened: number;
  since: string;
  /** The full local date and time. */
  when: string;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const dayStart = (t: number): number => {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};

export function sinceText(then: number, now: number): string {
  const elapsed = now - then;
  if (elapsed < MINUTE) return "À l’instant";
  if (elapsed < HOUR) return `Il y a ${Math.floor(elapsed / MINUTE)} min`;
  const today = dayStart(now);
  if (then >= today) return "Aujourd’hui";
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (then >= yesterday.getTime()) return "Hier";
  const sameYear = new Date(then).getFullYear() === new Date(now).getFullYear();
  return new Date(then).toLocaleDateString("fr-FR", sameYear ? { day: "numeric", month: "short" } : { day: "numeric", month: "short", year: "numeric" });
}

export const fullDateText = (t: number): string => new Date(t).toLocaleString("fr-FR", { dateStyle: "full", timeStyle: "short" });

export function recentRows(recent: readonly RecentProject[], currentProject: string, now: number): RecentRow[] {
  const list = [...recent].sort((a, b) => b.lastOpened - a.lastOpened);
  const current = currentProject ? normalizeProjectPath(currentProject) : "";
  if (current && !list.some((p) => normalizeProjectPath(p.path) === current)) list.unshift({ path: current, lastOpened: now });
  return list.map((p) => ({ path: p.path, label: worktreeLabel(p.path), lastOpened: p.lastOpened, since: sinceText(p.lastOpened, now), when: fullDateText(p.lastOpened) }));
}
