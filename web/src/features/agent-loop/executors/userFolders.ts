// The user's Desktop, Documents and Download folders, asked once per page load from the shell's
// path service: the approvals recognise documents under them, the system prompt names them.
import { invoke } from "$lib/bridge";

const DIRECTORIES = ["desktop", "document", "download"] as const;

let resolving: Promise<string[]> | null = null;
let known: string[] = [];

/** The folders that resolved; one that did not is left out, and logged once. */
export function userDocumentFolders(): Promise<string[]> {
  resolving ??= Promise.all(DIRECTORIES.map((directory) => invoke<string>("plugin:path|resolve_directory", { directory }).catch(() => ""))).then((found) => {
    if (found.some((f) => !f)) console.warn("[projectLess] dossiers utilisateur non résolus");
    known = found.filter(Boolean);
    return known;
  });
  return resolving;
}

/** What is resolved so far, for checks that cannot wait. */
export const knownUserFolders = (): readonly string[] => known;

export function resetUserFoldersForTests(): void {
  resolving = null;
  known = [];
}
