// One registry of the page's file watchers by generation: a restart closes the older ones,
// unloading closes them all.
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

export function registerWatcher(gen: number, close: () => void): WatcherHandle {
  const handle = { generation: gen, close };
  handles.add(handle);
  return handle;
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
