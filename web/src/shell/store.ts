// The shell's key-value store service; a store is named by its file path, relative to the
// application data folder:
//   plugin:store|load     {path, options: {autoSave: boolean, defaults: object}} -> null
//   plugin:store|get      {path, key}         -> JSON value or null
//   plugin:store|set      {path, key, value}  -> null
//   plugin:store|delete   {path, key}         -> boolean (whether it was there)
//   plugin:store|save     {path}              -> null
//   plugin:store|entries  {path}              -> [[key, value], …]
import { invoke } from "./core";

export interface StoreOptions {
  autoSave?: boolean;
  defaults?: Record<string, unknown>;
}

export interface ShellStore {
  readonly path: string;
  get<T = unknown>(key: string): Promise<T | null>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
  entries<T = unknown>(): Promise<Array<[string, T]>>;
}

/**
 * Sends the load at once and hands the store back without waiting for it, so that later calls
 * can leave in the same turn (and the same request); the service runs a window's calls in order.
 */
export function openStore(path: string, options: StoreOptions = {}): { loaded: Promise<void>; store: ShellStore } {
  const loaded = invoke("plugin:store|load", {
    path,
    options: { autoSave: options.autoSave ?? true, defaults: options.defaults ?? {} },
  }).then(() => undefined);
  const store: ShellStore = {
    path,
    get: <T>(key: string) => invoke<T | null>("plugin:store|get", { path, key }),
    set: async (key, value) => void (await invoke("plugin:store|set", { path, key, value })),
    delete: (key) => invoke<boolean>("plugin:store|delete", { path, key }),
    save: async () => void (await invoke("plugin:store|save", { path })),
    entries: <T>() => invoke<Array<[string, T]>>("plugin:store|entries", { path }),
  };
  return { loaded, store };
}
