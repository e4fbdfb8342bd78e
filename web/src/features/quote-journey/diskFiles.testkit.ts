// The journey's file access over the real disk, for tests.
import { existsSync, promises as fsp } from "node:fs";
import { join } from "node:path";
import type { QuoteFileEntry } from "./documents";
import type { QuoteFiles } from "./projectFiles";

export const diskFiles: QuoteFiles = {
  exists: async (p) => existsSync(p),
  readText: (p) => fsp.readFile(p, "utf8"),
  writeText: (p, t) => fsp.writeFile(p, t),
  mkdir: async (p) => void (await fsp.mkdir(p, { recursive: true })),
  fileNames: (p) => fsp.readdir(p, { withFileTypes: true }).then((es) => es.filter((e) => e.isFile()).map((e) => e.name)).catch(() => []),
};

export async function diskDocuments(project: string): Promise<QuoteFileEntry[]> {
  const folder = join(project, "en_cours");
  const entries = await fsp.readdir(folder, { withFileTypes: true });
  return Promise.all(entries.map(async (e) => ({ name: e.name, isFile: e.isFile(), mtimeMs: (await fsp.stat(join(folder, e.name))).mtimeMs })));
}
