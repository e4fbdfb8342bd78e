// Folders known to the shell:
//   plugin:path|home_dir      {} -> string (the user's home folder)
//   plugin:path|app_data_dir  {} -> string (the application data folder)
import { invoke } from "./core";

export const homeDir = (): Promise<string> => invoke<string>("plugin:path|home_dir", {});
export const appDataDir = (): Promise<string> => invoke<string>("plugin:path|app_data_dir", {});
