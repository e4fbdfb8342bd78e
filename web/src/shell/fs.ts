// File-change watching through the shell's file service (within the watch scope of the
// capability table):
//   plugin:fs|watch   {paths, options: {recursive, delayMs}} -> id
//   plugin:fs|unwatch {id} -> null
// Each batch of changes arrives as the event "fs-watch://<id>" with {changes: [{path, kind}]}.
import { invoke } from "./core";
import { listen, type UnlistenFn } from "./event";

export type FsChangeKind = "create" | "modify" | "remove";

export interface FsChange {
  path: string;
  kind: FsChangeKind;
}

export interface WatchOptions {
  /** Sub-folders too, including ones created later. */
  recursive?: boolean;
  /** Changes are gathered this long after the first one, then delivered together. */
  delayMs?: number;
}

interface WatchBatch {
  changes: FsChange[];
}

/** Watches one path or several; resolves with the function that stops the watch. */
export async function watch(
  path: string | string[],
  callback: (changes: FsChange[]) => void,
  options: WatchOptions = {},
): Promise<UnlistenFn> {
  const paths = Array.isArray(path) ? path : [path];
  const id = await invoke<number>("plugin:fs|watch", {
    paths,
    options: { recursive: options.recursive ?? false, delayMs: options.delayMs ?? null },
  });
  const unlisten = await listen<WatchBatch>(`fs-watch://${id}`, (event) => callback(event.payload.changes));
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten();
    void invoke("plugin:fs|unwatch", { id }).catch((err) => console.warn("[fs-watch] unwatch failed", id, err));
  };
}
