// The welcome root on disk: seeding folders, blank projects, the notary demonstration, and
// emptying the root without losing a blank project the person has worked in.
import { invoke } from "$lib/bridge";
import { lazyPart, loadPart } from "$lib/ui";
import { joinPath } from "$features/project-context";
import { NOTARY_DEMO_FOLDER, WELCOME_SUBJECTS } from "./missions";
import type { SeedFiles } from "./seedFiles";

// The texts written into new folders come with the first folder written, not with the page.
const seedTexts = lazyPart("Fichiers d'accueil", async () => {
  const [seeds, notary] = await Promise.all([import("./seedFiles"), import("./notaryDemo")]);
  return { ...seeds, ...notary };
});
export const loadSeedTexts = () => loadPart(seedTexts);

export interface WelcomeDirEntry {
  name: string;
  isDirectory: boolean;
}

/** File access of the welcome journey, all paths absolute. */
export interface WelcomeFiles {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  /** Creates the folder and its parents. */
  mkdir(path: string): Promise<void>;
  /** Removes a file or a whole folder. */
  remove(path: string): Promise<void>;
  list(path: string): Promise<WelcomeDirEntry[]>;
}

/** The shell's file service; the welcome root lies in its scopes. */
export const shellWelcomeFiles: WelcomeFiles = {
  exists: async (path) => (await invoke<boolean>("plugin:fs|exists", { path })) === true,
  readText: (path) => invoke<string>("plugin:fs|read_text_file", { path }),
  writeText: (path, contents) => invoke<void>("plugin:fs|write_text_file", { path, contents }),
  mkdir: (path) => invoke<void>("plugin:fs|mkdir", { path, options: { recursive: true } }),
  remove: (path) => invoke<void>("plugin:fs|remove", { path, options: { recursive: true } }),
  list: async (path) =>
    ((await invoke<Array<{ name?: unknown; isDirectory?: unknown }>>("plugin:fs|read_dir", { path })) ?? []).map((e) => ({
      name: String(e.name),
      isDirectory: e.isDirectory === true,
    })),
};

export const at = (root: string, relative: string): string => relative.split("/").reduce(joinPath, root);

/** Writes each file, creating the folders of nested paths. */
export async function writeSeed(folder: string, seed: SeedFiles, files: WelcomeFiles): Promise<void> {
  await files.mkdir(folder);
  for (const [relative, text] of seed) {
    const parent = relative.split("/").slice(0, -1).join("/");
    if (parent) await files.mkdir(at(folder, parent));
    await files.writeText(at(folder, relative), text);
  }
}

const FORBIDDEN = /[\\/:*?"<>|]/g;
export const BLANK_PROJECT_DEFAULT = "Mon projet";
const BLANK_NAME_MAX = 60;

/** The folder of a blank project: never empty, never "." or "..", never more than one level. */
export function blankProjectFolderName(name: string): string {
  const cleaned = Array.from(name.trim().replace(FORBIDDEN, " ")).slice(0, BLANK_NAME_MAX).join("");
  return /^\.*$/.test(cleaned) ? BLANK_PROJECT_DEFAULT : cleaned;
}

/** Creates (or reuses as it is) the blank project of that name; answers its folder. */
export async function createFreeWelcomeProject(root: string, name: string, files: WelcomeFiles): Promise<string> {
  const folder = joinPath(root, blankProjectFolderName(name));
  if (await files.exists(folder)) return folder;
  const title = name.trim() || BLANK_PROJECT_DEFAULT;
  await writeSeed(folder, (await loadSeedTexts()).blankProjectFiles(title), files);
  return folder;
}

/** Writes the notary demonstration when its folder is missing; an existing one is left as it is. */
export async function ensureNotaryDemo(root: string, files: WelcomeFiles): Promise<string> {
  const folder = joinPath(root, NOTARY_DEMO_FOLDER);
  if (await files.exists(folder)) return folder;
  const { NOTARY_DEMO_FILES, NOTARY_DEMO_EMPTY_FOLDERS } = await loadSeedTexts();
  await writeSeed(folder, NOTARY_DEMO_FILES, files);
  for (const empty of NOTARY_DEMO_EMPTY_FOLDERS) await files.mkdir(at(folder, empty));
  return folder;
}

const TOUR_FOLDER = /^Nouveau projet(?: ([2-9]|[1-9][0-9]))?$/;

/** Folders the journey owns: the subjects, the demonstration and the tour's folders. */
export function isJourneyFolder(name: string): boolean {
  return WELCOME_SUBJECTS.some((s) => s.folderName === name) || name === NOTARY_DEMO_FOLDER || TOUR_FOLDER.test(name);
}

/** A blank project still holding only its two files as they were written. */
export async function isUntouchedBlankProject(folder: string, files: WelcomeFiles): Promise<boolean> {
  try {
    const entries = await files.list(folder);
    const names = entries.map((e) => e.name).sort();
    if (names.length !== 2 || names[0] !== "CLAUDE.md" || names[1] !== "LISEZ-MOI.md" || entries.some((e) => e.isDirectory)) return false;
    const readme = await files.readText(joinPath(folder, "LISEZ-MOI.md"));
    const title = /^# (.*)\n/.exec(readme)?.[1];
    if (title === undefined) return false;
    const { blankReadme, blankMemory } = await loadSeedTexts();
    return readme === blankReadme(title) && (await files.readText(joinPath(folder, "CLAUDE.md"))) === blankMemory(title);
  } catch {
    // Unreadable means unknown: keep it.
    return false;
  }
}

/**
 * Empties the welcome root, keeping the blank projects the person has worked in.
 * Best effort: a failing removal is skipped.
 */
export async function emptyWelcomeRoot(root: string, files: WelcomeFiles): Promise<void> {
  let entries: WelcomeDirEntry[];
  try {
    entries = await files.list(root);
  } catch {
    return;
  }
  let kept = 0;
  for (const entry of entries) {
    const path = joinPath(root, entry.name);
    if (entry.isDirectory && !isJourneyFolder(entry.name) && !(await isUntouchedBlankProject(path, files))) {
      kept++;
      continue;
    }
    await files.remove(path).catch(() => {});
  }
  if (kept === 0) await files.remove(root).catch(() => {});
}
