// Parts of the root that the first view does not draw: their chunks stay out of the boot script
// and load right after the mount. One that cannot load (or fails to start) says so in the root's
// error banner instead of throwing into the view.
import { lazyPart, loadPart, type LazyPart } from "$lib/ui";
import type { UpdaterStatus } from "$features/updater";

/** The updater's status line and toast: it draws nothing until an update has been checked for. */
export const updaterStatus = lazyPart<typeof UpdaterStatus>("Mise à jour", () => import("$features/updater").then((m) => m.UpdaterStatus));
/** The memory and session-closing procedures, read only by a forwarded "/memory" or "/checkout". */
export const procedures = lazyPart("Procédures mémoire et clôture", () => import("$features/procedures"));

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** Loads a part now and hands it to `use`; a failure of either is logged and shown with its clear text. */
export async function openAfterMount<T>(part: LazyPart<T>, use: (value: T) => void, showError: (text: string) => void): Promise<void> {
  const fail = (text: string) => {
    console.warn(`[lazy] ${text}`);
    showError(text);
  };
  let value: T;
  try {
    value = await loadPart(part);
  } catch (err) {
    return fail(messageOf(err));
  }
  try {
    use(value);
  } catch (err) {
    fail(`${part.name} : ${messageOf(err)}`);
  }
}
