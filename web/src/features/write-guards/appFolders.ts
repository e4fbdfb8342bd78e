// The page's own folders: work copies in Documents › Zentrova and backups in ~/.kelvra/sauvegardes.
// The page grants them to itself under the no-project key, so its writes there never ask the user.
import { invoke, remove } from "$lib/bridge";
import { bytesToBase64, configureFreeWritePlaces, formatFileError, joinPath, listProjectDir, scopedError, statPath } from "$features/project-context";

export type AppFolderKey = "copies" | "sauvegardes";

const FOLDERS: Record<AppFolderKey, { directory: string; path: string }> = {
  copies: { directory: "document", path: "Zentrova" },
  sauvegardes: { directory: "home", path: ".kelvra/sauvegardes" },
};

export const BACKUP_MAX_AGE_MS = 2_592_000_000;

export const appFolderPath = (key: AppFolderKey): Promise<string> =>
  invoke<string>("plugin:path|resolve_directory", FOLDERS[key]);

// Granted during this page's life; after a reload the first write grants again (a no-op).
const granted = new Set<string>();

export function resetGrantedFoldersForTests(): void {
  granted.clear();
}

/**
 * Writes `bytes` as `name` in the application folder, never over a file already there: when
 * another writer took the name first, the next free one (" (2)", " (3)"…) is used. Answers the
 * file's path.
 */
export async function writeAppFolderFile(key: AppFolderKey, name: string, bytes: Uint8Array): Promise<string> {
  const folder = await appFolderPath(key);
  let file = joinPath(folder, name);
  try {
    if (!granted.has(folder)) {
      await invoke("fs_permissions_grant", { input: { project_path: "", target_path: folder, kind: "dir" } });
      granted.add(folder);
    }
    const content = bytesToBase64(bytes);
    for (let candidate = name; ; candidate = nextName(candidate)) {
      file = joinPath(folder, candidate);
      try {
        await invoke("write_file_scoped", { projectPath: "", targetPath: file, content, base64: true, createNew: true });
        return file;
      } catch (err) {
        if (scopedError(err)?.kind !== "exists") throw err;
      }
    }
  } catch (err) {
    throw new Error(`écriture impossible : ${file} — ${formatFileError(err)}`);
  }
}

/** "name.ext" → "name (2).ext", "name (2).ext" → "name (3).ext". */
function nextName(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [fileName.slice(0, dot), fileName.slice(dot)] : [fileName, ""];
  const numbered = / \((\d+)\)$/.exec(stem);
  return numbered ? `${stem.slice(0, numbered.index)} (${Number(numbered[1]) + 1})${ext}` : `${stem} (2)${ext}`;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "report.xlsx" → "report.sauvegarde-20261215-183004.xlsx", in local time. */
export function backupName(fileName: string, at: Date = new Date()): string {
  const stamp = `${at.getFullYear()}${pad(at.getMonth() + 1)}${pad(at.getDate())}-${pad(at.getHours())}${pad(at.getMinutes())}${pad(at.getSeconds())}`;
  const ext = /\.\w+$/.exec(fileName);
  if (!ext) return fileName;
  return `${fileName.slice(0, ext.index)}.sauvegarde-${stamp}${ext[0]}`;
}

/** "name.ext", then "name (2).ext", "name (3).ext"…: the first that `taken` does not hold. */
export async function freeName(fileName: string, taken: (name: string) => Promise<boolean>): Promise<string> {
  const dot = fileName.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [fileName.slice(0, dot), fileName.slice(dot)] : [fileName, ""];
  let candidate = fileName;
  for (let n = 2; await taken(candidate); n++) candidate = `${stem} (${n})${ext}`;
  return candidate;
}

/** Removes the backups older than 30 days; answers how many went. */
export async function purgeOldBackups(now: number = Date.now()): Promise<number> {
  const folder = await appFolderPath("sauvegardes");
  let removed = 0;
  for (const entry of await listProjectDir("", folder)) {
    if (!entry.isFile) continue;
    const path = joinPath(folder, entry.name);
    const { mtime } = await statPath(path);
    if (!mtime || now - mtime <= BACKUP_MAX_AGE_MS) continue;
    await remove(path);
    removed += 1;
  }
  return removed;
}

// The user's Desktop, Documents and Downloads folders, asked once of the path service.
let userFolders: Promise<string[]> | null = null;

export function resolvedUserFolders(): Promise<string[]> {
  userFolders ??= Promise.all(
    ["desktop", "document", "download"].map((directory) => invoke<string>("plugin:path|resolve_directory", { directory }).catch(() => "")),
  ).then((found) => (found.every(Boolean) ? found : []));
  return userFolders;
}

export function resetUserFoldersForTests(): void {
  userFolders = null;
}

// The places the hint below names: the file bridge writes there without a card when no link
// stands on the way.
configureFreeWritePlaces(async () => [...(await resolvedUserFolders()), "/tmp"]);

/** Where the agent may write, told after a failed write. */
export async function writeLocationHint(): Promise<string> {
  const folders = await resolvedUserFolders();
  const where = folders.length ? folders.join(", ") : "Bureau, Documents, Téléchargements";
  return `Écris dans le projet ouvert, ou sous ${where} ou /tmp, toujours par write_file ; jamais par le terminal ni un script.`;
}
