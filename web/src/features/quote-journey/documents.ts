// The quote journey's documents as the side panel lists them: a quote's Markdown and HTML twins
// form one group under their base name.
export interface QuoteFileEntry {
  name: string;
  isFile: boolean;
  mtimeMs: number | null;
}

export interface QuoteDocFile {
  name: string;
  ext: "html" | "md";
  mtimeMs: number | null;
}

export interface QuoteDocGroup {
  key: string;
  baseName: string;
  files: QuoteDocFile[];
  latestMtimeMs: number | null;
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function quoteDocExt(name: string): "html" | "md" | null {
  const lower = name.toLowerCase();
  return lower.endsWith(".html") ? "html" : lower.endsWith(".md") ? "md" : null;
}

export function groupQuoteDocuments(entries: readonly QuoteFileEntry[]): QuoteDocGroup[] {
  const groups = new Map<string, QuoteDocGroup>();
  for (const entry of entries) {
    const ext = entry.isFile ? quoteDocExt(entry.name) : null;
    if (!ext) continue;
    const baseName = entry.name.slice(0, entry.name.length - (ext === "html" ? 5 : 3));
    const key = baseName.toLowerCase();
    if (key === "readme") continue;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { key, baseName, files: [], latestMtimeMs: null }));
    group.files.push({ name: entry.name, ext, mtimeMs: entry.mtimeMs });
    if (entry.mtimeMs != null && (group.latestMtimeMs == null || entry.mtimeMs > group.latestMtimeMs)) group.latestMtimeMs = entry.mtimeMs;
  }
  const list = [...groups.values()];
  for (const g of list) g.files.sort((a, b) => (a.ext === b.ext ? byText(a.name, b.name) : a.ext === "html" ? -1 : 1));
  return list.sort((a, b) => {
    if (a.latestMtimeMs != null && b.latestMtimeMs != null && a.latestMtimeMs !== b.latestMtimeMs) return b.latestMtimeMs - a.latestMtimeMs;
    if ((a.latestMtimeMs == null) !== (b.latestMtimeMs == null)) return a.latestMtimeMs == null ? 1 : -1;
    return byText(a.baseName, b.baseName);
  });
}
