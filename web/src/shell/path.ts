// Folders known to the shell:
//   plugin:path|resolve_directory {directory: "home" | "appData" | "download", path?: string} -> string
import { invoke } from "./core";

export const homeDir = (): Promise<string> =>
  invoke<string>("plugin:path|resolve_directory", { directory: "home" });
export const appDataDir = (): Promise<string> =>
  invoke<string>("plugin:path|resolve_directory", { directory: "appData" });
export const downloadDir = (): Promise<string> =>
  invoke<string>("plugin:path|resolve_directory", { directory: "download" });
