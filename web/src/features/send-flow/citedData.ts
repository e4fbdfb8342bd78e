// Data files named in a sent text (spreadsheets, CSV, Parquet, SQLite), attached as compact
// profiles rather than whole.
import { estimateTokens } from "$features/chat";

const DATA_EXT = new Set(["csv", "tsv", "xlsx", "ods", "numbers", "sqlite", "sqlite3", "db", "parquet"]);
const MAX_FILES = 5;
const LEADING = /^[("'«`[]+/;
const TRAILING = /[)"'»`\],;:!?]+$/;

export interface CitedFile {
  name: string;
  path: string;
  meta: string;
}

export interface CitedDataResult {
  blocks: string;
  notice: string | null;
  files: CitedFile[];
}

/** What profiling a data file needs: its bytes, its home-relative form, and the profiler. */
export interface CitedDataDeps {
  homeDir(): Promise<string>;
  readBytes(projectPath: string, path: string): Promise<Uint8Array>;
  /** The file's tables' profile as text; throws when the file cannot be read. */
  profileFile?(path: string, bytes: Uint8Array): Promise<string>;
}

/** The data file names of a text, cleaned of the punctuation around them, at most five. */
export function citedDataWords(text: string): string[] {
  const taken: string[] = [];
  for (const raw of text.split(/\s+/)) {
    // "(ventes.csv)." ends a sentence: the closing marks may sit on either side of the period.
    const word = raw.replace(LEADING, "").replace(TRAILING, "").replace(/\.$/, "").replace(TRAILING, "");
    if (!word || word.startsWith("@")) continue;
    const ext = /\.([^./\\]+)$/.exec(word)?.[1]?.toLowerCase() ?? "";
    if (!DATA_EXT.has(ext)) continue;
    if (taken.some((t) => t === word || t.endsWith(`/${word}`) || t.endsWith(`\\${word}`))) continue;
    taken.push(word);
    if (taken.length === MAX_FILES) break;
  }
  return taken;
}

async function resolveWord(word: string, projectPath: string, deps: CitedDataDeps): Promise<string | null> {
  if (word.startsWith("~/")) return `${(await deps.homeDir()).replace(/[\\/]+$/, "")}/${word.slice(2)}`;
  if (word.startsWith("/") || /^[A-Za-z]:[\\/]/.test(word)) return word;
  return projectPath ? `${projectPath.replace(/[\\/]+$/, "")}/${word}` : null;
}

const lastComponent = (path: string) => path.split(/[\\/]/).filter(Boolean).at(-1) ?? path;

export async function citedDataProfiles(text: string, projectPath: string, deps: CitedDataDeps): Promise<CitedDataResult> {
  const blocks: string[] = [];
  const labels: string[] = [];
  const files: CitedFile[] = [];
  for (const word of citedDataWords(text)) {
    try {
      const path = await resolveWord(word, projectPath, deps);
      if (!path) continue;
      if (!deps.profileFile) throw new Error("profileur de données indisponible");
      const profile = await deps.profileFile(path, await deps.readBytes(projectPath, path));
      const meta = `profil ~${estimateTokens(profile.length)} tok`;
      blocks.push(profile);
      labels.push(`▦ ${word} (${meta})`);
      files.push({ name: lastComponent(path), path, meta });
    } catch (err) {
      console.warn("[cited-data] profil impossible :", word, err);
    }
  }
  return {
    blocks: blocks.length ? `${blocks.join("\n\n")}\n\n` : "",
    notice: labels.length ? `Données citées : ${labels.join(" · ")}` : null,
    files,
  };
}
