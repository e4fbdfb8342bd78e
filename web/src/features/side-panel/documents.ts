// The "documents" panel's reading of the open project's `en_cours` folder. Only the latest load
// may answer: a load for a project left in the meantime is dropped.
import { safeExists } from "$features/project-context";
import { normalizeProjectPath } from "$features/projects";
import { groupQuoteDocuments, listQuoteEntries, type QuoteDocGroup } from "$features/quote-journey";

export type DocumentsView =
  | { kind: "no-project" }
  | { kind: "loading"; folder: string }
  | { kind: "absent"; folder: string }
  | { kind: "empty"; folder: string }
  | { kind: "error"; folder: string; message: string }
  | { kind: "list"; folder: string; groups: QuoteDocGroup[] };

export const DOCUMENTS_TEXTS = {
  loading: "Lecture du dossier…",
  noProject: "Aucun projet ouvert. Ouvre un projet dans l'onglet actif pour voir ses documents.",
  absent: "Aucun document — le dossier en_cours/ est absent de ce projet.",
  empty: "Aucun document — le dossier en_cours/ ne contient ni .md ni .html.",
} as const;

export const documentsFolderOf = (projectPath: string): string => `${normalizeProjectPath(projectPath)}/en_cours`;

/** The folder's last two segments, as the header shows it. */
export const lastTwoSegments = (path: string): string => normalizeProjectPath(path).split("/").filter(Boolean).slice(-2).join("/");

export async function readDocumentsFolder(projectPath: string): Promise<DocumentsView> {
  if (!projectPath) return { kind: "no-project" };
  const folder = documentsFolderOf(projectPath);
  try {
    if (!(await safeExists(projectPath, folder))) return { kind: "absent", folder };
    const groups = groupQuoteDocuments(await listQuoteEntries(projectPath, folder));
    return groups.length ? { kind: "list", folder, groups } : { kind: "empty", folder };
  } catch (err) {
    return { kind: "error", folder, message: err instanceof Error ? err.message : String(err) };
  }
}

/** Loads that finish out of order: only the last one started reaches `apply`. */
export function latestOnly<T>(apply: (value: T) => void): (load: Promise<T>) => Promise<void> {
  let generation = 0;
  return async (load) => {
    const mine = ++generation;
    const value = await load;
    if (mine === generation) apply(value);
  };
}

/** Day/month/year hour:minute. */
export function documentTime(ms: number | null): string {
  if (ms == null) return "";
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
