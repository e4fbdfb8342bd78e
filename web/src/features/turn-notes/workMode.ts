// The recorded work mode of an office document: edited in place ("original") or on a copy
// ("copie"), kept in the page's local storage.
export const WORK_COPY_KEY = "zentrova.droppedWorkCopy";
export type WorkMode = "original" | "copie";

const OFFICE = /\.(xlsx|csv|docx|pptx)$/i;
export const isOfficePath = (path: string): boolean => OFFICE.test(path);
export const normalizeWorkPath = (path: string): string => path.replace(/\\/g, "/").replace(/\/+$/, "");

/** Modes by normalised path, and the work copy of each original copied so far. */
export interface WorkStore {
  modes: Record<string, WorkMode>;
  copies: Record<string, string>;
}

export function readWorkStore(): WorkStore {
  try {
    const parsed = JSON.parse(globalThis.localStorage?.getItem(WORK_COPY_KEY) ?? "null") as Partial<WorkStore> | null;
    const copies = Object.fromEntries(Object.entries(parsed?.copies ?? {}).filter(([, v]) => typeof v === "string"));
    return { modes: { ...(parsed?.modes ?? {}) }, copies };
  } catch {
    return { modes: {}, copies: {} };
  }
}

/** A storage error is only logged: the mode then lasts until the page reloads. */
export function saveWorkStore(stored: WorkStore): void {
  try {
    globalThis.localStorage?.setItem(WORK_COPY_KEY, JSON.stringify(stored));
  } catch (err) {
    console.warn("[pj] work mode not saved:", err);
  }
}

export function workModeOf(path: string): WorkMode | null {
  const mode = readWorkStore().modes[normalizeWorkPath(path)];
  return mode === "original" || mode === "copie" ? mode : null;
}

export function setWorkMode(path: string, mode: WorkMode): void {
  const stored = readWorkStore();
  stored.modes[normalizeWorkPath(path)] = mode;
  saveWorkStore(stored);
}

/** Swaps the recorded mode; a path without one stays without. */
export function toggleWorkMode(path: string): WorkMode | null {
  const mode = workModeOf(path);
  if (!mode) return null;
  const next: WorkMode = mode === "original" ? "copie" : "original";
  setWorkMode(path, next);
  return next;
}

export const workModeTitle = (mode: WorkMode): string =>
  mode === "copie"
    ? "Modifié sur une copie dans Documents › Zentrova, original intact. Clic : l'original"
    : "Modifié sur place, sauvegarde avant chaque changement. Clic : une copie";
