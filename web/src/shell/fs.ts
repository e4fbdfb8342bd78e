// File-change watching through the shell's file service (within the watch scope of the
// capability table):
//   plugin:fs|watch   {paths, options: {recursive, delayMs}, channel} -> id
//   plugin:fs|unwatch {id} -> null
// Each batch of changes arrives as the event "fs-watch://<channel>" with {changes: [{path, kind}]};
// the page names the channel and listens before the watch starts, so no early batch is lost.
// When the kernel dropped changes the batch is {changes: [], overflow: true}. A watch belongs to
// this page load (`pageLoad`): the back end ends it when the window reloads or closes.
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
  /** Changes were lost (the system's queue overflowed): read again what is watched. */
  onOverflow?: () => void;
}

interface WatchBatch {
  changes: FsChange[];
  overflow?: boolean;
}

// Later loads of a window have a later time origin, which orders them for the back end.
const pageLoad = (): number => globalThis.performance?.timeOrigin ?? Date.now();

let channels = 0;
const newChannel = (): string => {
  const random = globalThis.crypto?.randomUUID?.() ?? Math.random().toString(36).slice(2);
  return `w${++channels}-${random}`;
};

/** Watches one path or several; resolves with the function that stops the watch. */
export async function watch(
  path: string | string[],
  callback: (changes: FsChange[]) => void,
  options: WatchOptions = {},
): Promise<UnlistenFn> {
  const paths = Array.isArray(path) ? path : [path];
  const channel = newChannel();
  const unlisten = await listen<WatchBatch>(`fs-watch://${channel}`, (event) => {
    if (event.payload.overflow) options.onOverflow?.();
    else callback(event.payload.changes);
  });
  let id: number;
  try {
    id = await invoke<number>("plugin:fs|watch", {
      paths,
      options: { recursive: options.recursive ?? false, delayMs: options.delayMs ?? null },
      channel,
      pageLoad: pageLoad(),
    });
  } catch (err) {
    unlisten();
    throw err;
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten();
    void invoke("plugin:fs|unwatch", { id }).catch((err) => console.warn("[fs-watch] unwatch failed", id, err));
  };
}

// Writing through the shell's file service (within its scope):
//   plugin:fs|write_text_file {path, contents} -> null
//   plugin:fs|mkdir {path, options: {recursive}} -> null
//   plugin:fs|remove {path, options: {recursive}} -> null
export const writeTextFile = (path: string, contents: string): Promise<void> =>
  invoke<void>("plugin:fs|write_text_file", { path, contents });

export const mkdir = (path: string, options: { recursive?: boolean } = {}): Promise<void> =>
  invoke<void>("plugin:fs|mkdir", { path, options: { recursive: options.recursive ?? false } });

export const remove = (path: string, options: { recursive?: boolean } = {}): Promise<void> =>
  invoke<void>("plugin:fs|remove", { path, options: { recursive: options.recursive ?? false } });
