// The configured skill folders: the stored list with its defaults, and the folders it resolves
// to for a project, cached a minute.
import { homeDir } from "$lib/bridge";
import { isSettingsStoreOpen, settings } from "$lib/settings";

export interface SkillDirEntry {
  path: string;
  enabled: boolean;
  label?: string;
}

export type SkillScope = "project" | "user" | "builtin";

export interface ResolvedSkillDir {
  dir: string;
  scope: SkillScope;
  /** The configured path as written. */
  source: string;
  commands: boolean;
}

export const SKILL_DIRS_KEY = "zentrova.skillDirs";
export const COMMANDS_ADDED_KEY = "zentrova.skillDirs.commandsAdded";
export const PROJECT_CLAUDE_ADDED_KEY = "zentrova.skillDirs.projectClaudeAdded";
const PROJECT = "${PROJECT}";

export const DEFAULT_SKILL_DIRS: readonly SkillDirEntry[] = Object.freeze([
  { path: "~/.kelvra/skills", enabled: true, label: "Skills (global)" },
  { path: "${PROJECT}/.kelvra/skills", enabled: true, label: "Skills (projet ouvert)" },
  { path: "~/.kelvra/commands", enabled: true, label: "Commandes (global)" },
  { path: "${PROJECT}/.kelvra/commands", enabled: true, label: "Commandes (projet ouvert)" },
]);

export interface KnownSkillCatalogue {
  id: string;
  tool: string;
  place: string;
  scope: "global" | "project";
  alwaysShown: boolean;
  skills: string;
  commands?: string;
  memory?: string;
}

const known = (id: string, tool: string, place: string, scope: "global" | "project", alwaysShown: boolean, skills: string, commands?: string, memory?: string): KnownSkillCatalogue => ({
  id,
  tool,
  place,
  scope,
  alwaysShown,
  skills,
  ...(commands ? { commands } : {}),
  ...(memory ? { memory } : {}),
});

export const KNOWN_SKILL_CATALOGUES: readonly KnownSkillCatalogue[] = Object.freeze([
  known("kelvra", "Zentrova", "~/.kelvra", "global", true, "~/.kelvra/skills", "~/.kelvra/commands", "~/.kelvra/AGENTS.md"),
  known("agents", "Standard", "~/.agents", "global", false, "~/.agents/skills"),
  known("claude", "Claude", "~/.claude", "global", false, "~/.claude/skills", "~/.claude/commands", "~/.claude/CLAUDE.md"),
  known("codex", "Codex", "~/.codex", "global", false, "~/.codex/skills", undefined, "~/.codex/AGENTS.md"),
  known("cursor", "Cursor", "~/.cursor", "global", false, "~/.cursor/skills"),
  known("gemini", "Gemini", "~/.gemini", "global", false, "~/.gemini/skills", undefined, "~/.gemini/GEMINI.md"),
  known("copilot", "Copilot", "~/.copilot", "global", false, "~/.copilot/skills"),
  known("p-kelvra", "Zentrova", ".kelvra", "project", true, "${PROJECT}/.kelvra/skills", "${PROJECT}/.kelvra/commands"),
  known("p-standard", "Standard", ".agents · AGENTS.md", "project", true, "${PROJECT}/.agents/skills", undefined, "${PROJECT}/AGENTS.md"),
  known("p-claude", "Claude", ".claude · CLAUDE.md", "project", false, "${PROJECT}/.claude/skills", "${PROJECT}/.claude/commands", "${PROJECT}/CLAUDE.md"),
  known("p-cursor", "Cursor", ".cursor", "project", false, "${PROJECT}/.cursor/skills", "${PROJECT}/.cursor/commands"),
  known("p-gemini", "Gemini", ".gemini · GEMINI.md", "project", false, "${PROJECT}/.gemini/skills", undefined, "${PROJECT}/GEMINI.md"),
  known("p-copilot", "Copilot", ".github", "project", false, "${PROJECT}/.github/skills", undefined, "${PROJECT}/.github/copilot-instructions.md"),
]);

const defaults = (): SkillDirEntry[] => DEFAULT_SKILL_DIRS.map((e) => ({ ...e }));

export const isCommandsDir = (path: string): boolean =>
  (path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "").toLowerCase() === "commands";

const isEntry = (e: unknown): e is SkillDirEntry =>
  !!e && typeof e === "object" && typeof (e as SkillDirEntry).path === "string" && typeof (e as SkillDirEntry).enabled === "boolean";

export function loadSkillDirs(): SkillDirEntry[] {
  try {
    const stored = settings.getItem(SKILL_DIRS_KEY);
    if (stored === null) return defaults();
    const parsed: unknown = JSON.parse(stored);
    if (!Array.isArray(parsed) || !parsed.every(isEntry)) return defaults();
    let list: SkillDirEntry[] = parsed.map((e) => ({ ...e }));
    const before = JSON.stringify(list);
    if (settings.getItem(COMMANDS_ADDED_KEY) !== "1")
      for (const d of DEFAULT_SKILL_DIRS) if (isCommandsDir(d.path) && !list.some((e) => e.path === d.path)) list.push({ ...d });
    const merged: SkillDirEntry[] = [];
    for (const e of list) {
      const first = merged.find((m) => m.path === e.path);
      if (first) first.enabled ||= e.enabled;
      else merged.push(e);
    }
    list = merged;
    for (const flag of [COMMANDS_ADDED_KEY, PROJECT_CLAUDE_ADDED_KEY]) if (settings.getItem(flag) !== "1") settings.setItem(flag, "1");
    if (JSON.stringify(list) !== before) settings.setItem(SKILL_DIRS_KEY, JSON.stringify(list));
    return list;
  } catch {
    return defaults();
  }
}

export function saveSkillDirs(list: readonly SkillDirEntry[]): void {
  if (!isSettingsStoreOpen()) throw new Error("settings store unavailable");
  settings.setItem(SKILL_DIRS_KEY, JSON.stringify(list));
  clearSkillDirCache();
}

export function resolveSkillDir(configured: string, projectPath: string, home: string): string | null {
  let path = configured.trim();
  if (!path) return null;
  if (path.includes(PROJECT)) {
    if (!projectPath) return null;
    path = path.replace(PROJECT, projectPath);
  }
  if (path.startsWith("~")) path = `${home.replace(/[\\/]+$/, "")}/${path.slice(1).replace(/^[\\/]/, "")}`;
  return path.replace(/\/+$/, "") || null;
}

const CACHE_MS = 60_000;
const cache = new Map<string, { at: number; dirs: ResolvedSkillDir[] }>();

export function clearSkillDirCache(): void {
  cache.clear();
}

/** The enabled folders for a project (none: ""), resolved and kept a minute. */
export async function resolvedSkillDirs(projectPath: string, now = Date.now()): Promise<ResolvedSkillDir[]> {
  const hit = cache.get(projectPath);
  if (hit && now - hit.at < CACHE_MS) return hit.dirs;
  const home = await homeDir().catch(() => "");
  const dirs: ResolvedSkillDir[] = [];
  for (const e of loadSkillDirs()) {
    if (!e.enabled) continue;
    const dir = resolveSkillDir(e.path, projectPath, home);
    if (!dir || (e.path.trim().startsWith("~") && !home)) continue;
    dirs.push({ dir, scope: e.path.includes(PROJECT) ? "project" : "user", source: e.path, commands: isCommandsDir(e.path) });
  }
  cache.set(projectPath, { at: now, dirs });
  return dirs;
}
