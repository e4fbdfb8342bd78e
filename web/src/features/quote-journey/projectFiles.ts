// The quote project on disk: seeding its layout, the next number and writing a quote's two files.
import { mkdir } from "$lib/bridge";
import { isForbiddenPath, joinPath, listProjectDir, readText, safeExists, statPath, writeText, writeTextScoped } from "$features/project-context";
import { quoteDocExt, type QuoteFileEntry } from "./documents";
import { fillQuoteTemplate, type QuoteForm } from "./quoteForm";
import { nextQuoteNumber, quoteFileNames } from "./quoteNumbers";
import { lazyPart, loadPart } from "$lib/ui";

// The built-in templates load when a project is seeded or a quote written.
const templates = lazyPart("Modèles de devis", () => import("./templates"));

/** File access of the journey, all paths absolute. */
export interface QuoteFiles {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  /** Creates the folder and its parents. */
  mkdir(path: string): Promise<void>;
  /** File names of a folder; none when it cannot be read. */
  fileNames(path: string): Promise<string[]>;
}

const parentDir = (path: string): string => path.replace(/[\\/][^\\/]*$/, "");

/** Makes a folder through the shell; false where the shell's folder scope (the dot-folder) does not reach. */
const shellMkdir = (path: string): Promise<boolean> =>
  mkdir(path, { recursive: true }).then(
    () => true,
    (err) => {
      if (isForbiddenPath(err)) return false;
      throw err;
    },
  );

/**
 * The shell's file service, with the back end's scoped commands for the project. Where the shell
 * may not make a folder, the file goes through the back end's scoped write, which makes it; a
 * project the user has not granted yet is asked for on the consent card of the active tab.
 */
export function shellQuoteFiles(projectPath: string): QuoteFiles {
  return {
    exists: (path) => safeExists(projectPath, path),
    readText: (path) => readText(projectPath, path),
    writeText: async (path, text) => ((await shellMkdir(parentDir(path))) ? writeText(projectPath, path, text) : writeTextScoped(projectPath, path, text, { convId: null })),
    mkdir: (path) => shellMkdir(path).then(() => undefined),
    fileNames: (path) =>
      listProjectDir(projectPath, path)
        .then((entries) => entries.filter((e) => e.isFile).map((e) => e.name))
        .catch(() => []),
  };
}

const at = (root: string, relative: string): string => relative.split("/").reduce(joinPath, root);
const parentOf = (relative: string): string => relative.split("/").slice(0, -1).join("/");

/** Writes the layout's missing files and says what it did. */
export async function seedQuoteProject(root: string, files: QuoteFiles, entries?: ReadonlyArray<readonly [string, string]>): Promise<string> {
  entries ??= (await loadPart(templates)).QUOTE_SEED_FILES;
  let created = 0;
  let kept = 0;
  for (const [relative, text] of entries) {
    const path = at(root, relative);
    if (await files.exists(path)) {
      kept++;
      continue;
    }
    await files.mkdir(at(root, parentOf(relative)));
    await files.writeText(path, text);
    created++;
  }
  if (created === 0 && kept === 0) return "Rien à générer.";
  if (created === 0) return `Déjà présents — ${kept} fichier(s) laissé(s) intact(s).`;
  if (kept === 0) return `${created} fichier(s) créé(s).`;
  return `${created} fichier(s) créé(s) · ${kept} déjà présent(s), laissé(s) intact(s).`;
}

/** Only the templates under modeles/, for a project that keeps its own layout. */
export const seedQuoteTemplates = async (root: string, files: QuoteFiles = shellQuoteFiles(root)): Promise<string> =>
  seedQuoteProject(root, files, (await loadPart(templates)).QUOTE_SEED_FILES.filter(([relative]) => relative.startsWith("modeles/")));

/** The .md names of en_cours/, sorted. */
export async function quoteMdNames(root: string, files: QuoteFiles): Promise<string[]> {
  return (await files.fileNames(at(root, "en_cours"))).filter((n) => /\.md$/i.test(n)).sort();
}

export async function nextQuoteNumberIn(root: string, files: QuoteFiles, year: number): Promise<string> {
  return nextQuoteNumber(await quoteMdNames(root, files), year);
}

/** Writes en_cours/<number>_<client>.md and its HTML twin from the project's templates (built-in ones when unreadable). */
export async function writeQuote(root: string, files: QuoteFiles, form: QuoteForm): Promise<{ mdName: string; htmlName: string }> {
  const { MODELE_DEVIS, MODELE_HTML } = await loadPart(templates);
  const template = (relative: string, builtIn: string) => files.readText(at(root, relative)).catch(() => builtIn);
  const md = await template("modeles/MODELE_DEVIS.md", MODELE_DEVIS);
  const html = await template("modeles/modele_devis_facture.html", MODELE_HTML);
  const names = quoteFileNames(form.numeroDevis, form.clientNom);
  await files.mkdir(at(root, "en_cours"));
  await files.writeText(at(root, names.md), fillQuoteTemplate(md, form, false));
  await files.writeText(at(root, names.html), fillQuoteTemplate(html, form, true));
  return { mdName: names.md.slice("en_cours/".length), htmlName: names.html.slice("en_cours/".length) };
}

/** The quote documents of a folder with their modification times (none when unreadable). */
export async function listQuoteEntries(projectPath: string, folder: string): Promise<QuoteFileEntry[]> {
  const entries = (await listProjectDir(projectPath, folder)).filter((e) => e.isFile && quoteDocExt(e.name));
  return Promise.all(
    entries.map(async (e) => ({
      name: e.name,
      isFile: true,
      mtimeMs: await statPath(joinPath(folder, e.name)).then((s) => (s.mtime > 0 ? s.mtime : null), () => null),
    })),
  );
}
