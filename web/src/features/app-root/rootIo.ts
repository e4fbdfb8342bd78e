// What the root reads and writes outside itself: project documents and the stored zoom.
import { invoke } from "$lib/bridge";
import { settings } from "$lib/settings";
import { rankDocs, readDocLevels, type DocEntry } from "$features/project-context";
import type { DocsIo } from "./docsState.svelte";
import type { ZoomKind } from "./keyCommands";

export const docsIo: DocsIo = {
  search: (docs, query) => rankDocs(docs as DocEntry[], query),
  read: async (path, projectPath) => {
    const levels = await readDocLevels(path, projectPath);
    return { text: levels.raw, hasDetails: levels.l3 !== null };
  },
  write: async (path, projectPath, text) => void (await invoke("write_file_scoped", { projectPath, targetPath: path, content: text })),
};

const ZOOM_MIN = 0.1;
const ZOOM_MAX = 4;

/** The zoom after one step from the stored value (an invalid one counts as 1), to one decimal. */
export function nextZoom(kind: ZoomKind): number {
  if (kind === "reset") return 1;
  const stored = Number(settings.getItem("zvd_zoom"));
  const current = Number.isFinite(stored) && stored >= ZOOM_MIN && stored <= ZOOM_MAX ? stored : 1;
  const next = current + (kind === "in" ? 0.1 : -0.1);
  return Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next)) * 10) / 10;
}
