// One registry of the page's file watchers by generation: a restart closes the older ones,
// unloading closes them all.
import { watch, type FsChange, type WatchOptions } from "$lib/bridge";
import { isPerfToggleOn } from "$lib/tuning";

export interface WatcherHandle {
  generation: number;
  close: () => void;
}

let generation = 0;
const handles = new Set<WatcherHandle>();

export function nextWatcherGeneration(): number {
  generation += 1;
  return generation;
}

export const currentWatcherGeneration = (): number => generation;

let unloadHooked = false;

// A reload would otherwise leave the back end's watches running with no page to hear them.
function closeAllOnUnload(): void {
  if (unloadHooked || typeof window === "undefined") return;
  unloadHooked = true;
  window.addEventListener("pagehide", () => {
    if (isPerfToggleOn("perf_watchers_close_on_unload")) closeAllWatchers();
  });
}

export function registerWatcher(gen: number, close: () => void): WatcherHandle {
  closeAllOnUnload();
  const handle = { generation: gen, close };
  handles.add(handle);
  return handle;
}

/**
 * Opens a file watch under a generation; a watch whose generation went stale while it opened is
 * closed at once and gives null.
 */
export async function openWatcher(
  gen: number,
  paths: string | string[],
  callback: (changes: FsChange[]) => void,
  options: WatchOptions = {},
): Promise<WatcherHandle | null> {
  const stop = await watch(paths, callback, options);
  if (gen !== generation) {
    stop();
    return null;
  }
  return registerWatcher(gen, stop);
}

export function closeWatcher(handle: WatcherHandle): void {
  if (!handles.delete(handle)) return;
  try {
    handle.close();
  } catch {
    /* a watcher that fails to close is still forgotten */
  }
}

function closeWhere(pick: (h: WatcherHandle) => boolean): number {
  const chosen = [...handles].filter(pick);
  for (const h of chosen) closeWatcher(h);
  return chosen.length;
}

export const closeStaleWatchers = (): number => closeWhere((h) => h.generation !== generation);
export const closeAllWatchers = (): number => closeWhere(() => true);
export const countStaleWatchers = (): number => [...handles].filter((h) => h.generation !== generation).length;

export function resetWatchersForTests(): void {
  handles.clear();
  generation = 0;
}
