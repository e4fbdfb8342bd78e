// The instruction files that apply to a project (AGENTS.md and the like in the dot-folder, the
// project's ancestors and the project, plus configured files), read, de-duplicated and turned
// into <context_file> blocks for the model.
import { homeDir } from "$lib/bridge";
import { persistSharedSetting, settings } from "$lib/settings";
import { errorText, recordContextLoad, recordContextLoadError } from "./contextLoads";
import { baseName, joinPath, listProjectDir, readText, safeExists } from "./fileBridge";
import { pushMark, type DetailMark } from "./marks";
import { xmlEscape } from "$lib/xmlEscape";

export const CONTEXT_FILES_KEY = "zentrova.contextFiles";
export const CONTEXT_SCAN_NAMES_KEY = "zentrova.contextScanNames";
export const CONTEXT_PROJECT_OVERRIDES_KEY = "zentrova.contextProjectOverrides";
export const DEFAULT_SCAN_NAMES = "AGENTS.md";

export interface ConfiguredContextFile {
  path: string;
  enabled: boolean;
  label?: string;
}

export interface ContextFileInfo {
  path: string;
  chars: number;
  estimatedTokens: number;
}

export interface DedupedContextFile extends ContextFileInfo {
  reason: "same_content";
  keptPath: string;
}

export interface InstructionFilesResult {
  block: string;
  sources: string[];
  files: ContextFileInfo[];
  dedupedFiles: DedupedContextFile[];
  nearDuplicateFiles: ContextFileInfo[];
}

export interface ProjectOverride {
  enabled: boolean;
  files?: ConfiguredContextFile[];
  scanNames?: string;
}

export interface EffectiveContextConfig {
  files: ConfiguredContextFile[];
  scanNames: string;
  scope: "project" | "global";
}

function readJson(key: string): unknown {
  try {
    const raw = settings.getItem(key);
    return raw ? JSON.parse(raw) : null;
  } catch {
    return null;
  }
}

/** The override map's key of a project: trimmed, trailing separators removed, lower-cased. */
export const overrideKey = (projectPath: string): string => projectPath.trim().replace(/[\\/]+$/, "").toLowerCase();

/** A configured entry, trimmed; null when it is not one. */
function readEntry(f: unknown): ConfiguredContextFile | null {
  if (!f || typeof f !== "object") return null;
  const { path, enabled, label } = f as Record<string, unknown>;
  if (typeof path !== "string" || !path.trim() || typeof enabled !== "boolean") return null;
  const entry: ConfiguredContextFile = { path: path.trim(), enabled };
  if (typeof label === "string" && label.trim()) entry.label = label.trim();
  return entry;
}

/** A list of entries; any invalid entry makes the whole list empty. */
function readEntries(list: unknown): ConfiguredContextFile[] | null {
  if (!Array.isArray(list)) return null;
  const out = list.map(readEntry);
  return out.every((e): e is ConfiguredContextFile => e !== null) ? out : null;
}

export function getGlobalContextFiles(): ConfiguredContextFile[] {
  return readEntries(readJson(CONTEXT_FILES_KEY)) ?? [];
}

export function getGlobalScanNames(): string {
  try {
    return settings.getItem(CONTEXT_SCAN_NAMES_KEY) ?? DEFAULT_SCAN_NAMES;
  } catch {
    return DEFAULT_SCAN_NAMES;
  }
}

export function setGlobalContextFiles(files: readonly ConfiguredContextFile[]): void {
  settings.setItem(CONTEXT_FILES_KEY, JSON.stringify(files));
}

export async function persistGlobalContextFiles(files: readonly ConfiguredContextFile[]): Promise<void> {
  await persistSharedSetting(CONTEXT_FILES_KEY, JSON.stringify(files));
}

export async function persistGlobalScanNames(scanNames: string): Promise<void> {
  await persistSharedSetting(CONTEXT_SCAN_NAMES_KEY, scanNames);
}

/** The overrides as stored, each value checked field by field and its key normalised again. */
export function readProjectOverrides(): Record<string, ProjectOverride> {
  const raw = readJson(CONTEXT_PROJECT_OVERRIDES_KEY);
  const out: Record<string, ProjectOverride> = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (const [key, value] of Object.entries(raw as Record<string, unknown>)) {
    if (!value || typeof value !== "object") continue;
    const v = value as Record<string, unknown>;
    const files = v.files === undefined ? undefined : readEntries(v.files);
    if (files === null || (v.scanNames !== undefined && typeof v.scanNames !== "string") || (v.enabled !== undefined && typeof v.enabled !== "boolean")) continue;
    const override: ProjectOverride = { enabled: v.enabled === true };
    if (files) override.files = files;
    if (typeof v.scanNames === "string") override.scanNames = v.scanNames;
    const k = overrideKey(key);
    if (k) out[k] = override;
  }
  return out;
}

export function getProjectOverride(projectPath: string): ProjectOverride | undefined {
  const own = readProjectOverrides()[overrideKey(projectPath)];
  return own ? { ...own, ...(own.files ? { files: [...own.files] } : {}) } : undefined;
}

/** A missing or disabled override removes the project's entry. */
export function setProjectOverride(projectPath: string, override: Partial<ProjectOverride> | null | undefined): void {
  const key = overrideKey(projectPath);
  if (!key) return;
  const all = readProjectOverrides();
  if (!override?.enabled) delete all[key];
  else all[key] = { enabled: true, files: override.files ? [...override.files] : [], scanNames: override.scanNames ?? DEFAULT_SCAN_NAMES };
  settings.setItem(CONTEXT_PROJECT_OVERRIDES_KEY, JSON.stringify(all));
}

export async function persistProjectOverrides(): Promise<void> {
  await persistSharedSetting(CONTEXT_PROJECT_OVERRIDES_KEY, JSON.stringify(readProjectOverrides()));
}

/** What a new conversation of the project reads: the project's enabled override, else the global settings. */
export function effectiveContextConfig(projectPath: string): EffectiveContextConfig {
  const own = projectPath ? readProjectOverrides()[overrideKey(projectPath)] : undefined;
  if (own?.enabled) return { files: own.files ?? [], scanNames: own.scanNames ?? DEFAULT_SCAN_NAMES, scope: "project" };
  return { files: getGlobalContextFiles(), scanNames: getGlobalScanNames(), scope: "global" };
}

export function splitNameList(list: string): string[] {
  return list
    .split(",")
    .map((n) => n.trim())
    .filter((n) => n !== "" && !n.includes("/") && !n.includes("\\"));
}

/** The names that appear in `allowed`, ignoring case; an empty allowed list keeps none. */
export function filterByNames(names: readonly string[], allowed: readonly string[]): string[] {
  const wanted = new Set(allowed.map((n) => n.toLowerCase()));
  return names.filter((n) => wanted.has(n.toLowerCase()));
}

/** The first of the names equal ignoring case. */
export function uniqueNamesIgnoringCase(names: readonly string[]): string[] {
  const seen = new Set<string>();
  return names.filter((n) => {
    const key = n.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** C:\a\b → C:\, C:\a, C:\a\b; /a/b → /, /a, /a/b; anything else has none. */
export function pathAncestors(path: string): string[] {
  const win = /^([A-Za-z]:)[\\/]/.exec(path);
  if (win) {
    const parts = path.slice(3).split(/[\\/]+/).filter(Boolean);
    const root = `${win[1]}\\`;
    return [root, ...parts.map((_, i) => root + parts.slice(0, i + 1).join("\\"))];
  }
  if (path.startsWith("/")) {
    const parts = path.split("/").filter(Boolean);
    return ["/", ...parts.map((_, i) => "/" + parts.slice(0, i + 1).join("/"))];
  }
  return [];
}

export const welcomeRootOf = (home: string): string => joinPath(joinPath(home, ".kelvra"), "welcome-project");

export function isInside(path: string, root: string): boolean {
  const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
  const p = norm(path);
  const r = norm(root);
  return r !== "" && (p === r || p.startsWith(r + "/"));
}

// A ".." segment could climb out of the root while the text still starts with it.
const climbs = (path: string): boolean => path.split(/[\\/]/).some((segment) => segment === "..");

export function isWelcomeProject(projectPath: string, home: string): boolean {
  return !!projectPath && !!home && !climbs(projectPath) && isInside(projectPath, welcomeRootOf(home));
}

async function scanFolder(folder: string, names: string[], projectPath: string, record: boolean): Promise<string[]> {
  try {
    const entries = await listProjectDir(projectPath, folder);
    const files = entries.filter((e) => !e.isDirectory).map((e) => e.name);
    const found = filterByNames(files, names).map((name) => joinPath(folder, name));
    if (record) recordContextLoad({ kind: "context_dir", path: folder, status: "loaded", matches: found.length });
    return found;
  } catch (err) {
    if (record) recordContextLoadError("context_dir", folder, err);
    const found: string[] = [];
    for (const name of names) {
      const path = joinPath(folder, name);
      // A probe that fails for another reason counts as no file here.
      if (await safeExists(projectPath, path).catch(() => false)) found.push(path);
    }
    return found;
  }
}

function expandConfigured(path: string, projectPath: string, home: string): string | null {
  let p = path.trim();
  if (!p) return null;
  if (p.includes("${PROJECT}")) {
    if (!projectPath) return null;
    p = p.replace("${PROJECT}", projectPath);
  }
  if (p.startsWith("~")) p = joinPath(home, p.slice(1).replace(/^[\\/]/, ""));
  return p;
}

// The path is an attribute value: a quote in a folder name must not end it.
export const contextFileBlock = (path: string, text: string): string => `<context_file path="${xmlEscape(path)}">\n${text}\n</context_file>`;

const info = (path: string, text: string): ContextFileInfo => ({ path, chars: text.length, estimatedTokens: Math.ceil(text.length / 4) });

export async function loadInstructionFiles(
  projectPath: string,
  explicitFiles?: ConfiguredContextFile[] | null,
  marks?: DetailMark[],
): Promise<InstructionFilesResult | null> {
  const own = effectiveContextConfig(projectPath);
  let configured = (explicitFiles ?? own.files).filter((f) => f.enabled);
  let home = "";
  try {
    home = await homeDir();
  } catch (err) {
    console.warn("[context-files] home folder unknown:", errorText(err));
  }
  const dotFolder = home ? joinPath(home, ".kelvra") : "";
  const welcome = isWelcomeProject(projectPath, home);
  if (welcome) configured = configured.filter((f) => f.path.includes("${PROJECT}"));
  pushMark(marks, "claude_md_probe", { label: "CLAUDE.md · sonde accueil" });

  const names = splitNameList(own.scanNames);
  const scanned: string[] = [];
  if (projectPath && names.length) {
    const folders = welcome ? [projectPath] : [...(dotFolder ? [dotFolder] : []), ...pathAncestors(projectPath)];
    const recorded = (f: string) => f === projectPath || f === dotFolder;
    for (const folder of folders) scanned.push(...(await scanFolder(folder, names, projectPath, recorded(folder))));
  }
  pushMark(marks, "claude_md_scan", {
    label: `Contexte · scan global + ancêtres (${scanned.length} ${scanned.length > 1 ? "trouvés" : "trouvé"})`,
    count: scanned.length,
  });

  const configuredPaths = configured.map((f) => expandConfigured(f.path, projectPath, home)).filter((p): p is string => !!p);
  const candidates = uniqueNamesIgnoringCase([...scanned, ...configuredPaths]);
  if (!candidates.length) return null;

  const read: Array<{ path: string; text: string }> = [];
  for (const [i, path] of candidates.entries()) {
    let text: string;
    try {
      text = (await readText(projectPath, path)).trim();
    } catch (err) {
      recordContextLoadError("context_file", path, err);
      continue;
    }
    pushMark(marks, `claude_md_read_${i + 1}`, { label: `CLAUDE.md · lu ${baseName(path)} (${text.length} chars)` });
    if (!text) {
      recordContextLoad({ kind: "context_file", path, status: "empty", chars: 0 });
      continue;
    }
    read.push({ path, text });
  }

  // Identical texts: the last one in candidate order (nearest the project) is the one kept.
  const keptByText = new Map<string, string>();
  for (const f of read) keptByText.set(f.text, f.path);
  const kept = read.filter((f) => keptByText.get(f.text) === f.path);
  const dedupedFiles: DedupedContextFile[] = read
    .filter((f) => keptByText.get(f.text) !== f.path)
    .map((f) => {
      recordContextLoad({ kind: "context_file", path: f.path, status: "deduped", chars: f.text.length });
      return { ...info(f.path, f.text), reason: "same_content", keptPath: keptByText.get(f.text)! };
    });
  if (!kept.length) return null;
  for (const f of kept) recordContextLoad({ kind: "context_file", path: f.path, status: "loaded", chars: f.text.length });
  return {
    block: kept.map((f) => contextFileBlock(f.path, f.text)).join("\n\n"),
    sources: kept.map((f) => f.path),
    files: kept.map((f) => info(f.path, f.text)),
    dedupedFiles,
    nearDuplicateFiles: [],
  };
}
