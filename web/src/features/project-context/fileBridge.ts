// File access for the project context: the shell's file service first, and the back end's
// scoped commands (deny-list and grants) for paths the shell's scope refuses.
import { invoke } from "$lib/bridge";
import { errorText } from "./contextLoads";

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
}

export const isForbiddenPath = (err: unknown): boolean => /forbidden path/i.test(errorText(err));

const scoped = (projectPath: string, targetPath: string) => ({ projectPath: projectPath || null, targetPath });

/** Scoped commands answer with a record ({kind, path, …}); callers get an Error with its text. */
function asError(err: unknown, fallback?: unknown): Error {
  if (err instanceof Error) return err;
  const text = errorText(err);
  return new Error(fallback !== undefined ? `${errorText(fallback)} — ${text}` : text);
}

async function shellFirst<T>(shell: () => Promise<T>, backEnd: () => Promise<T>): Promise<T> {
  try {
    return await shell();
  } catch (err) {
    if (!isForbiddenPath(err)) throw asError(err);
    try {
      return await backEnd();
    } catch (second) {
      // Keep the shell's refusal in the text: callers tell "outside the personal folder" apart.
      throw asError(second, err);
    }
  }
}

export function readText(projectPath: string, path: string): Promise<string> {
  return shellFirst(
    () => invoke<string>("plugin:fs|read_text_file", { path }),
    () => invoke<string>("read_file_scoped", scoped(projectPath, path)),
  );
}

export function listProjectDir(projectPath: string, path: string): Promise<DirEntry[]> {
  return shellFirst(
    () => invoke<DirEntry[]>("plugin:fs|read_dir", { path }),
    () => invoke<DirEntry[]>("read_dir_scoped", scoped(projectPath, path)),
  ).then((entries) =>
    (entries ?? []).map((e: any) => ({ name: String(e.name), isFile: e.isFile === true || e.is_file === true, isDirectory: e.isDirectory === true || e.is_directory === true })),
  );
}

export interface PathStatus {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
  /** Modification time in milliseconds. */
  mtime: number;
  /** Permission bits (0o7777), 0 when unknown. */
  mode?: number;
}

/** The shell's status of a path; the back end has no scoped twin, so a refused path throws. */
export async function statPath(path: string): Promise<PathStatus> {
  const s = await invoke<Partial<PathStatus>>("plugin:fs|stat", { path }).catch((err) => {
    throw asError(err);
  });
  return { isFile: s?.isFile === true, isDirectory: s?.isDirectory === true, size: Number(s?.size ?? 0), mtime: Number(s?.mtime ?? 0), mode: Number(s?.mode ?? 0) };
}

/** True or false, never a throw: a denied or unconsented path answers false. */
export async function safeExists(projectPath: string, path: string): Promise<boolean> {
  try {
    return (await shellFirst(
      () => invoke<boolean>("plugin:fs|exists", { path }),
      () => invoke<boolean>("exists_scoped", scoped(projectPath, path)),
    )) === true;
  } catch {
    return false;
  }
}

export const joinPath = (folder: string, name: string): string => {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith("/") || folder.endsWith("\\") ? folder + name : folder + sep + name;
};

export const baseName = (path: string): string => path.replace(/\\/g, "/").replace(/\/+$/, "").split("/").pop() ?? "";
