// The skill catalogue of a project: the skills folders, then the commands folders, then the
// built-in skills, merged by name (a later one wins) and sorted.
import { recordPageParkEvent } from "$lib/diagnostics";
import { BUILTIN_SKILL_SOURCE, listBuiltinSkills, loadBuiltinSkill } from "$features/builtin-skills";
import { classifyLoadError, errorText, listProjectDir, readText, recordContextLoad, safeExists, statPath, type DirEntry, type PathStatus } from "$features/project-context";
import { resolvedSkillDirs, type ResolvedSkillDir, type SkillScope } from "./dirs";
import { commandDescription, normalizeSkillName, parseSkillFrontMatter, skillDescription, splitSkillFile } from "./frontMatter";

export interface SkillCatalogEntry {
  name: string;
  description: string;
  skillPath: string;
  projectRoot?: string;
  scope: SkillScope;
  source: string;
  disableModelInvocation: boolean;
  redirectTo?: string;
}

/** The file access the catalogue needs; the page's file bridge by default, scoped to the project. */
export interface SkillFiles {
  list(dir: string): Promise<DirEntry[]>;
  exists(path: string): Promise<boolean>;
  stat(path: string): Promise<PathStatus>;
  read(path: string): Promise<string>;
}

export const bridgeSkillFiles = (projectPath: string): SkillFiles => ({
  list: (dir) => listProjectDir(projectPath, dir),
  exists: (path) => safeExists(projectPath, path),
  stat: (path) => statPath(path),
  read: (path) => readText(projectPath, path),
});

const join = (dir: string, name: string) => `${dir.replace(/[\\/]+$/, "")}/${name}`;
const warned = new Set<string>();

/** A folder or file that could not be read goes to the context-source journal; only a real fault is logged. */
function recordSkillFailure(kind: "skills_dir" | "skill", path: string, err: unknown): void {
  const status = classifyLoadError(err);
  recordContextLoad({ kind, path, status, error: errorText(err) });
  if (status === "missing") return;
  const key = `${kind}\u0000${path}\u0000${status}`;
  if (warned.has(key)) return;
  warned.add(key);
  const code = /\b(forbidden|needs_consent|denied|not_found)\b/i.exec(errorText(err))?.[1]?.toLowerCase() ?? "";
  console.warn(`[context] ${kind} ${status} (${code}) ${path}`);
  recordPageParkEvent("context_source_failed", { kind, status, error_code: code || null });
}

interface ReadContext {
  files: SkillFiles;
  projectRoot: string;
  folder: ResolvedSkillDir;
}

function entryOf(ctx: ReadContext, name: string, description: string, path: string, fm: ReturnType<typeof parseSkillFrontMatter>): SkillCatalogEntry {
  const entry: SkillCatalogEntry = {
    name,
    description,
    skillPath: path,
    scope: ctx.folder.scope,
    source: ctx.folder.source,
    disableModelInvocation: fm?.disableModelInvocation ?? false,
  };
  if (ctx.projectRoot) entry.projectRoot = ctx.projectRoot;
  if (fm?.redirect) entry.redirectTo = fm.redirect;
  return entry;
}

export async function readSkillsFolder(ctx: ReadContext): Promise<SkillCatalogEntry[]> {
  const dir = ctx.folder.dir;
  let listing: DirEntry[];
  try {
    // A folder the user never made is no fault: asked as absent, not read as an error.
    if (!(await ctx.files.exists(dir))) return [];
    listing = await ctx.files.list(dir);
  } catch (err) {
    recordSkillFailure("skills_dir", dir, err);
    return [];
  }
  const found = await Promise.all(
    listing
      .filter((e) => e.isDirectory)
      .map(async (sub): Promise<SkillCatalogEntry | null> => {
        const path = join(join(dir, sub.name), "SKILL.md");
        let raw: string;
        try {
          if (!(await ctx.files.exists(path))) return null;
          raw = await ctx.files.read(path);
        } catch (err) {
          recordSkillFailure("skill", path, err);
          console.warn(`[skillsLoader] échec lecture ${path}:`, err);
          return null;
        }
        return fileEntry(ctx, sub.name, path, raw);
      }),
  );
  const entries = found.filter((e): e is SkillCatalogEntry => e !== null);
  recordContextLoad({ kind: "skills_dir", path: dir, status: "loaded", matches: entries.length });
  return entries;
}

function fileEntry(ctx: ReadContext, folderName: string, path: string, raw: string): SkillCatalogEntry | null {
  const fm = parseSkillFrontMatter(raw);
  const description = skillDescription(fm, splitSkillFile(raw).body);
  if (!description) {
    console.warn(`[skillsLoader] ${path} ignoré : ni description ni texte`);
    return null;
  }
  const name = normalizeSkillName(folderName);
  if (fm?.name !== undefined && fm.name !== folderName)
    console.warn(`[skillsLoader] name "${fm.name}" ≠ dossier "${folderName}" (${path}) : le dossier l'emporte`);
  return entryOf(ctx, name, description, path, fm);
}

export async function readCommandsFolder(ctx: ReadContext): Promise<SkillCatalogEntry[]> {
  let listing: DirEntry[];
  try {
    if (!(await ctx.files.exists(ctx.folder.dir))) return [];
    listing = await ctx.files.list(ctx.folder.dir);
  } catch {
    return [];
  }
  const found = await Promise.all(
    listing
      .filter((e) => e.isFile && e.name.endsWith(".md") && !e.name.startsWith("_"))
      .map(async (file): Promise<SkillCatalogEntry | null> => {
        const path = join(ctx.folder.dir, file.name);
        let raw: string;
        try {
          raw = await ctx.files.read(path);
        } catch (err) {
          console.warn(`[skillsLoader] échec lecture commande ${path}:`, err);
          return null;
        }
        const fm = parseSkillFrontMatter(raw);
        const description = commandDescription(fm, splitSkillFile(raw).body);
        return description ? entryOf(ctx, normalizeSkillName(file.name.slice(0, -3)), description, path, fm) : null;
      }),
  );
  return found.filter((e): e is SkillCatalogEntry => e !== null);
}

export async function loadBuiltinSkills(): Promise<SkillCatalogEntry[]> {
  const found = await Promise.all(
    listBuiltinSkills().map(async (b): Promise<SkillCatalogEntry | null> => {
      const path = `builtin:skills/${b.name}/SKILL.md`;
      try {
        const raw = await b.load();
        const fm = parseSkillFrontMatter(raw);
        const description = skillDescription(fm, splitSkillFile(raw).body);
        if (!description) return null;
        const entry: SkillCatalogEntry = { name: normalizeSkillName(b.name), description, skillPath: path, scope: "builtin", source: BUILTIN_SKILL_SOURCE, disableModelInvocation: fm?.disableModelInvocation ?? false };
        if (fm?.redirect) entry.redirectTo = fm.redirect;
        return entry;
      } catch (err) {
        console.warn(`[skillsLoader] skill embarquée illisible ${path}:`, err);
        return null;
      }
    }),
  );
  return found.filter((e): e is SkillCatalogEntry => e !== null);
}

export interface CatalogueSources {
  dirs?: ResolvedSkillDir[];
  files?: SkillFiles;
}

export async function loadSkillCatalog(projectPath: string, sources: CatalogueSources = {}): Promise<SkillCatalogEntry[]> {
  const dirs = sources.dirs ?? (await resolvedSkillDirs(projectPath));
  const files = sources.files ?? bridgeSkillFiles(projectPath);
  const read = (folder: ResolvedSkillDir) => (folder.commands ? readCommandsFolder : readSkillsFolder)({ files, projectRoot: projectPath, folder });
  const skills = dirs.filter((d) => !d.commands);
  const commands = dirs.filter((d) => d.commands);
  const [fromSkills, fromCommands, builtins] = await Promise.all([
    Promise.all(skills.map(read)),
    Promise.all(commands.map(read)),
    loadBuiltinSkills(),
  ]);
  const byName = new Map<string, SkillCatalogEntry>();
  for (const entry of [...fromSkills.flat(), ...fromCommands.flat(), ...builtins]) {
    byName.delete(entry.name);
    byName.set(entry.name, entry);
  }
  return [...byName.values()].sort((a, b) => a.name.localeCompare(b.name));
}

export async function readSkillBody(skillPath: string, projectRoot: string | undefined, files?: SkillFiles): Promise<string> {
  const raw = skillPath.startsWith("builtin:")
    ? await loadBuiltinSkill(skillPath)
    : await (files ?? bridgeSkillFiles(projectRoot ?? "")).read(skillPath);
  return splitSkillFile(raw).body;
}
