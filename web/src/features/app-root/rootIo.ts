// What the root reads and writes outside itself: project documents.
import { invoke } from "$lib/bridge";
import { rankDocs, readDocLevels, type DocEntry } from "$features/project-context";
import type { DocsIo } from "./docsState.svelte";

export const docsIo: DocsIo = {
  search: (docs, query) => rankDocs(docs as DocEntry[], query),
  read: (path, projectPath) => readDocLevels(path, projectPath),
  write: async (path, projectPath, text) => void (await invoke("write_file_scoped", { projectPath, targetPath: path, content: text })),
};

