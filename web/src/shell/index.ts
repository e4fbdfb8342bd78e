// The shell's page API apart from `invoke`; page modules take everything, `invoke` included,
// from the command bridge ($lib/bridge).
export { isShellAvailable, type InvokeOptions } from "./core";
export { listen, once, emit, dispatchShellEvent, type ShellEvent, type UnlistenFn } from "./event";
export { getCurrentWindow, windowOf, currentLabel, type ShellWindow } from "./window";
export { homeDir, appDataDir, downloadDir } from "./path";
export { openStore, type ShellStore, type StoreOptions } from "./store";
export { fetch as shellHttpFetch } from "./http";
export { watch, writeTextFile, mkdir, remove, type FsChange, type FsChangeKind, type WatchOptions } from "./fs";
