// The overwrite policy of the document writers: an existing file is replaced only when asked,
// and its old bytes are first backed up in ~/.kelvra/sauvegardes.
import { probeExists } from "$features/agent-loop";
import { baseName, readBytes, safeExists, writeBytes, writeText } from "$features/project-context";
import { backupName, freeName, appFolderPath, purgeOldBackups, writeAppFolderFile, writeLocationHint } from "./appFolders";
import { isWorkCopy } from "./workCopies";

export interface OverwriteRequest {
  /** The resolved target. */
  abs: string;
  /** The target as the tool got it. */
  path: string;
  data: string | Uint8Array;
  overwrite: boolean;
  projectPath: string;
  convId: string | null;
  /** The resolved file the writer read from, when it read one. */
  sourceAbs?: string | null;
}

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** The file bridge's check with the project, else the general probe. */
export async function targetExists(projectPath: string, abs: string): Promise<boolean> {
  if (await safeExists(projectPath, abs).catch(() => false)) return true;
  return probeExists(abs);
}

async function backUp(projectPath: string, abs: string, convId: string | null): Promise<string[]> {
  // The page's own read, which the model never sees, first; the tool's read, with its consent,
  // where the shell refuses the path (a link on the way, outside its scope).
  const old = await readBytes(projectPath, abs).catch(() => readBytes(projectPath, abs, { convId }));
  // Two backups in the same second keep both: the later one takes " (2)", " (3)"…
  const folder = (await appFolderPath("sauvegardes")).replace(/\\/g, "/").replace(/\/+$/, "");
  const name = await freeName(backupName(baseName(abs)), (candidate) => probeExists(`${folder}/${candidate}`));
  const written = await writeAppFolderFile("sauvegardes", name, old);
  const notes = [`sauvegarde de l'ancien fichier : ${written}`];
  try {
    await purgeOldBackups();
  } catch (err) {
    notes.push(`purge des sauvegardes impossible : ${errText(err)}`);
  }
  return notes;
}

/** Writes the data; answers the note lines; throws the refusal or the failure. */
export async function writeWithOverwritePolicy(req: OverwriteRequest): Promise<string[]> {
  const { abs, path, projectPath, convId } = req;
  const exists = await targetExists(projectPath, abs);
  if (exists && !req.overwrite) {
    const hint = req.sourceAbs && req.sourceAbs === abs ? " (c'est la source : écris une copie, ou modifie-la en place avec `ops` sans `source`)" : "";
    throw new Error(`${path} existe déjà${hint}. Autre nom, ou overwrite:true (une copie de sauvegarde est faite avant).`);
  }
  const notes: string[] = [];
  if (exists && !isWorkCopy(abs)) notes.push(...(await backUp(projectPath, abs, convId)));
  if (!exists && req.overwrite) notes.push("aucun fichier à cette place : rien remplacé, aucune sauvegarde");
  try {
    if (typeof req.data === "string") await writeText(projectPath, abs, req.data, { convId });
    else await writeBytes(projectPath, abs, req.data, { convId });
  } catch (err) {
    throw new Error(`écriture impossible : ${abs} — ${errText(err)}. ${await writeLocationHint()}`);
  }
  return notes;
}
