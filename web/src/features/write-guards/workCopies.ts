// The work mode of documents the user attached: edited in place ("original") or through a copy
// in Documents › Zentrova ("copie"), one copy per original, kept across restarts.
import { isInUserFolder, registerDroppedFile } from "$features/agent-guards";
import { readBytes, baseName } from "$features/project-context";
import { normalizeWorkPath, readWorkStore, saveWorkStore, setWorkMode, workModeOf, type WorkMode } from "$features/turn-notes";
import { probeExists } from "$features/agent-loop";
import { freeName, appFolderPath, writeAppFolderFile, resolvedUserFolders } from "./appFolders";

export { toggleWorkMode } from "$features/turn-notes";
export const getWorkMode = (path: string): WorkMode | null => workModeOf(path);

const isBelow = (path: string, folder: string): boolean => !!folder && path.startsWith(`${folder}/`);

export async function defaultWorkMode(path: string, projectPath: string | null | undefined): Promise<WorkMode> {
  const p = normalizeWorkPath(path);
  if (projectPath && isBelow(p, normalizeWorkPath(projectPath))) return "original";
  return isInUserFolder(p, await resolvedUserFolders()) ? "original" : "copie";
}

export async function ensureWorkMode(path: string, projectPath: string | null | undefined): Promise<WorkMode> {
  const known = workModeOf(path);
  if (known) return known;
  const mode = await defaultWorkMode(path, projectPath);
  setWorkMode(path, mode);
  return mode;
}

export function isWorkCopy(path: string): boolean {
  const p = normalizeWorkPath(path);
  return Object.values(readWorkStore().copies).some((copy) => normalizeWorkPath(copy) === p);
}

export interface WorkTarget {
  /** The file to write. */
  path: string;
  /** For a work copy, the original it stands for. */
  original?: string;
}

export async function resolveWorkCopy(path: string, convId?: string | null): Promise<WorkTarget> {
  if (workModeOf(path) !== "copie") return { path };
  const key = normalizeWorkPath(path);
  const recorded = readWorkStore().copies[key];
  if (recorded) return { path: recorded, original: path };
  const bytes = await readBytes("", path, { convId: convId ?? null });
  const folder = await appFolderPath("copies");
  const name = await freeName(baseName(path), (candidate) => probeExists(`${normalizeWorkPath(folder)}/${candidate}`));
  const copy = await writeAppFolderFile("copies", name, bytes);
  const stored = readWorkStore();
  stored.copies[key] = copy;
  saveWorkStore(stored);
  if (convId) registerDroppedFile(convId, copy);
  return { path: copy, original: path };
}
