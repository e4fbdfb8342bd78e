// Trial-line fixes, a development aid: the fixes loaded into the trial line, named by their id8
// and title, kept in page storage and shown by the status line's development badge. Developer
// tooling sets them through the UI action "essai.set".
import { registerDeveloperUiAction } from "$lib/uiActions";

export const ESSAI_STORAGE_KEY = "ke-essai-loaded";
export const ESSAI_FIXES_REQUIRED = "fixes requis : [{id8, title}] (liste vide = aucun fix)";

export interface EssaiFix {
  id8: string;
  title: string;
}

const listeners = new Set<(fixes: EssaiFix[]) => void>();

const storage = (): Storage | null => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

/** Entries that are not an object with a string `id8` and a string `title` are dropped. */
function validFixes(list: readonly unknown[]): EssaiFix[] {
  const out: EssaiFix[] = [];
  for (const item of list) {
    if (!item || typeof item !== "object") continue;
    const { id8, title } = item as Record<string, unknown>;
    if (typeof id8 === "string" && typeof title === "string") out.push({ id8, title });
  }
  return out;
}

export function readEssaiFixes(): EssaiFix[] {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(ESSAI_STORAGE_KEY) ?? "[]");
    return Array.isArray(parsed) ? validFixes(parsed) : [];
  } catch {
    return [];
  }
}

/** "essai.set": the valid entries of `fixes` replace the list. */
export function setEssaiFixes(args: Record<string, unknown>): { fixes: EssaiFix[] } {
  if (!Array.isArray(args.fixes)) throw new Error(ESSAI_FIXES_REQUIRED);
  const fixes = validFixes(args.fixes);
  try {
    storage()?.setItem(ESSAI_STORAGE_KEY, JSON.stringify(fixes));
  } catch (err) {
    console.warn("[essai] list not stored:", err);
  }
  for (const listener of listeners) listener(fixes);
  return { fixes };
}

/** Calls `listener` with the list now and after each change; returns the unsubscribe. */
export function onEssaiFixes(listener: (fixes: EssaiFix[]) => void): () => void {
  listeners.add(listener);
  listener(readEssaiFixes());
  return () => listeners.delete(listener);
}

/** From the root: the action follows the flavour, which the identity may serve after the boot. */
export const installEssaiAction = (): (() => void) => registerDeveloperUiAction("essai.set", setEssaiFixes);
