// Data files read for the profile and the queries: by range, in slices, never whole through one
// answer. A delimited text file is profiled on its head; every other kind is read whole up to a
// bound. A SQLite database brings the "-wal" and "-journal" files beside it.
import { readFileHead, scopedError, type ConsentContext } from "$features/project-context";
import { DATA_FILE_READ_LIMIT, PROFILE_MAX_BYTES } from "./limits";
import { baseName, dataExtension, isSqlitePath, type DataSidecars } from "./types";

export interface DataFileBytes {
  bytes: Uint8Array;
  /** The file's size: more than `bytes` holds when only its head was read. */
  size: number;
  sidecars: DataSidecars;
}

const megabytes = (n: number) => (n / (1024 * 1024)).toLocaleString("fr-FR", { maximumFractionDigits: 1 });

export const tooLargeDataText = (path: string, size: number) =>
  `${baseName(path)} : ${megabytes(size)} Mo, au-delà des ${megabytes(DATA_FILE_READ_LIMIT)} Mo qu'un fichier de données de ce type peut occuper en mémoire pour être lu en entier.`;

/** A neighbour absent is the usual case; one that exists but cannot be read is said. */
async function sidecar(projectPath: string, path: string, suffix: string, notes: string[]): Promise<Uint8Array | undefined> {
  try {
    const { bytes } = await readFileHead(projectPath, `${path}${suffix}`, DATA_FILE_READ_LIMIT);
    return bytes.length ? bytes : undefined;
  } catch (err) {
    const kind = scopedError(err)?.kind;
    const message = err instanceof Error ? err.message : String(err);
    if (kind === "not_found" || /introuvable|No such file/i.test(message)) return undefined;
    notes.push(`fichier « ${baseName(path)}${suffix} » voisin non lu (${message.split("\n")[0]}) : la base est lue sans lui`);
    return undefined;
  }
}

/**
 * Reads a data file: `purpose` "profile" reads only the head a delimited text file's profile
 * needs; "query" reads every kind whole. Past the bound, a file read whole is refused by name.
 */
export async function readDataFile(projectPath: string, path: string, purpose: "profile" | "query", consent?: ConsentContext): Promise<DataFileBytes> {
  const ext = dataExtension(path);
  const headOnly = purpose === "profile" && (ext === "csv" || ext === "tsv");
  const limit = headOnly ? PROFILE_MAX_BYTES : DATA_FILE_READ_LIMIT + 1;
  const { bytes, size } = await readFileHead(projectPath, path, limit, consent);
  if (!headOnly && size > DATA_FILE_READ_LIMIT) throw new Error(tooLargeDataText(path, size));
  const sidecars: DataSidecars = {};
  if (isSqlitePath(path)) {
    const notes: string[] = [];
    const wal = await sidecar(projectPath, path, "-wal", notes);
    const journal = await sidecar(projectPath, path, "-journal", notes);
    if (wal) sidecars.wal = wal;
    if (journal) sidecars.journal = journal;
    if (notes.length) sidecars.notes = notes;
  }
  return { bytes, size, sidecars };
}
