// The "Skills" section's table: skill folders and context memory files edited together as one
// draft, one row per source and one box per use, saved only on "Enregistrer".
import { DEFAULT_SKILL_DIRS, KNOWN_SKILL_CATALOGUES, isCommandsDir, type KnownSkillCatalogue, type SkillDirEntry } from "$features/skills";
import type { ConfiguredContextFile } from "$features/project-context";

export type BoxKind = "skills" | "commands" | "memory";

const KIND_WORD: Record<BoxKind, string> = { skills: "skills", commands: "commandes", memory: "mémoire" };

export interface SkillsDraft {
  dirs: SkillDirEntry[];
  memory: ConfiguredContextFile[];
  scanNames: string;
}

export const cloneDraft = (d: SkillsDraft): SkillsDraft => ({ dirs: d.dirs.map((e) => ({ ...e })), memory: d.memory.map((e) => ({ ...e })), scanNames: d.scanNames });
export const sameDraft = (a: SkillsDraft, b: SkillsDraft): boolean => JSON.stringify(a) === JSON.stringify(b);

const lastSegment = (path: string): string => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "";

/** A memory file the instruction loader reads anyway: a scan name in the product's home or the project. */
export function readAutomatically(path: string, scanNames: string): boolean {
  const names = scanNames
    .split(",")
    .map((n) => n.trim().toLowerCase())
    .filter(Boolean);
  return names.includes(lastSegment(path).toLowerCase()) && (path.startsWith("~/.kelvra/") || path.startsWith("${PROJECT}/"));
}

export const pathOf = (source: KnownSkillCatalogue, kind: BoxKind): string | undefined => source[kind];

export function boxChecked(draft: SkillsDraft, path: string, kind: BoxKind): boolean {
  if (kind === "memory") return readAutomatically(path, draft.scanNames) || draft.memory.some((e) => e.path === path && e.enabled);
  return draft.dirs.some((e) => e.path === path && e.enabled);
}

const labelFor = (source: KnownSkillCatalogue, kind: BoxKind): string => `${source.tool} · ${KIND_WORD[kind]}${source.scope === "project" ? " (projet)" : ""}`;

/** Ticking adds the path enabled, or flips the entry already there. */
export function toggleBox(draft: SkillsDraft, source: KnownSkillCatalogue, kind: BoxKind): SkillsDraft {
  const path = pathOf(source, kind);
  if (!path || (kind === "memory" && readAutomatically(path, draft.scanNames))) return draft;
  const next = cloneDraft(draft);
  const list: Array<{ path: string; enabled: boolean; label?: string }> = kind === "memory" ? next.memory : next.dirs;
  const existing = list.find((e) => e.path === path);
  if (existing) existing.enabled = !existing.enabled;
  else list.push({ path, enabled: true, label: labelFor(source, kind) });
  return next;
}

const KINDS: BoxKind[] = ["skills", "commands", "memory"];

/** A box of the source checked by the user's lists, not by automatic reading. */
export const sourceInUse = (draft: SkillsDraft, source: KnownSkillCatalogue): boolean =>
  KINDS.some((k) => {
    const p = pathOf(source, k);
    if (!p) return false;
    return k === "memory" ? draft.memory.some((e) => e.path === p && e.enabled) : draft.dirs.some((e) => e.path === p && e.enabled);
  });

export interface SourceGroups {
  everywhere: KnownSkillCatalogue[];
  project: KnownSkillCatalogue[];
  proposals: KnownSkillCatalogue[];
}

export function groupSources(draft: SkillsDraft, detected: ReadonlySet<string>): SourceGroups {
  const groups: SourceGroups = { everywhere: [], project: [], proposals: [] };
  for (const s of KNOWN_SKILL_CATALOGUES) {
    if (s.alwaysShown || sourceInUse(draft, s)) (s.scope === "global" ? groups.everywhere : groups.project).push(s);
    else if (detected.has(s.id)) groups.proposals.push(s);
  }
  return groups;
}

const knownPaths = (): Set<string> => new Set(KNOWN_SKILL_CATALOGUES.flatMap((s) => KINDS.map((k) => s[k]).filter((p): p is string => !!p)));

export interface CustomRow {
  path: string;
  label: string;
  kind: BoxKind;
  enabled: boolean;
}

/** Folders and memory files that are no known source's path, each its own row. */
export function customRows(draft: SkillsDraft): CustomRow[] {
  const known = knownPaths();
  const label = (e: { path: string; label?: string }) => e.label || lastSegment(e.path) || "Dossier personnalisé";
  return [
    ...draft.dirs.filter((e) => !known.has(e.path)).map((e): CustomRow => ({ path: e.path, label: label(e), kind: isCommandsDir(e.path) ? "commands" : "skills", enabled: e.enabled })),
    ...draft.memory.filter((e) => !known.has(e.path)).map((e): CustomRow => ({ path: e.path, label: label(e), kind: "memory", enabled: e.enabled })),
  ];
}

export function toggleCustom(draft: SkillsDraft, row: CustomRow): SkillsDraft {
  const next = cloneDraft(draft);
  const list: Array<{ path: string; enabled: boolean }> = row.kind === "memory" ? next.memory : next.dirs;
  const e = list.find((x) => x.path === row.path);
  if (e) e.enabled = !e.enabled;
  return next;
}

export function removeCustom(draft: SkillsDraft, row: CustomRow): SkillsDraft {
  const next = cloneDraft(draft);
  if (row.kind === "memory") next.memory = next.memory.filter((e) => e.path !== row.path);
  else next.dirs = next.dirs.filter((e) => e.path !== row.path);
  return next;
}

/** A picked folder is added enabled, or enabled when it is already listed. */
export function addFolder(draft: SkillsDraft, path: string): SkillsDraft {
  const next = cloneDraft(draft);
  const e = next.dirs.find((x) => x.path === path);
  if (e) e.enabled = true;
  else next.dirs.push({ path, enabled: true });
  return next;
}

export const defaultDraft = (scanNames: string): SkillsDraft => ({ dirs: DEFAULT_SKILL_DIRS.map((e) => ({ ...e })), memory: [], scanNames });

/** The paths a source is found by on this machine: "~/" against the home folder, "${PROJECT}/" against the open project. */
export function expandSourcePaths(source: KnownSkillCatalogue, home: string, projectPath: string): string[] {
  const out: string[] = [];
  for (const k of KINDS) {
    const p = source[k];
    if (!p) continue;
    if (p.startsWith("~/")) {
      if (home) out.push(`${home.replace(/[\\/]+$/, "")}/${p.slice(2)}`);
    } else if (p.startsWith("${PROJECT}/")) {
      if (projectPath) out.push(`${projectPath.replace(/[\\/]+$/, "")}/${p.slice("${PROJECT}/".length)}`);
    }
  }
  return out;
}

export const savedCountText = (n: number): string => (n > 1 ? `${n} catalogues enregistrés.` : `${n} catalogue enregistré.`);
