// The "@" mention being typed at the caret, ranking project files for it, and writing the chosen
// file back into the composer text.
import { fuzzyScore } from "$lib/fuzzy";

export { fuzzyScore };

export interface ProjectFileItem {
  path: string;
  basename: string;
  kind: string;
}

export interface MentionQuery {
  start: number;
  end: number;
  query: string;
  quoted: boolean;
}

const MAX_QUERY = 200;
const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);
const isPathChar = (c: string) => /[\p{L}\p{N}_./-]/u.test(c);
const atBoundary = (text: string, at: number) => at === 0 || isSpace(text[at - 1]);

/** The mention under the caret: a quoted one (@"…) first, else a plain one (@path). */
export function mentionQueryAt(text: string, caret: number): MentionQuery | null {
  if (caret < 1 || caret > text.length) return null;
  const quotedAt = text.lastIndexOf('@"', caret - 2);
  if (quotedAt >= 0 && atBoundary(text, quotedAt)) {
    const query = text.slice(quotedAt + 2, caret);
    if (!/["\n]/.test(query) && query.length <= MAX_QUERY)
      return { start: quotedAt, end: text[caret] === '"' ? caret + 1 : caret, query, quoted: true };
  }
  let j = caret;
  while (j > 0 && caret - j < MAX_QUERY && isPathChar(text[j - 1]!)) j--;
  if (text[j - 1] !== "@" || !atBoundary(text, j - 1)) return null;
  return { start: j - 1, end: caret, query: text.slice(j, caret), quoted: false };
}

/** Replaces the mention's range with the chosen item; a folder keeps the caret inside it. */
export function insertMention(text: string, range: { start: number; end: number }, item: ProjectFileItem): { text: string; caret: number } {
  const folder = item.kind === "folder";
  const path = folder && !item.path.endsWith("/") ? `${item.path}/` : item.path;
  let inserted: string;
  let caretOffset: number;
  if (/\s/.test(path)) {
    inserted = folder ? `@"${path}"` : `@"${path}" `;
    caretOffset = folder ? inserted.length - 1 : inserted.length;
  } else {
    inserted = folder ? `@${path}` : `@${path} `;
    caretOffset = inserted.length;
  }
  return { text: text.slice(0, range.start) + inserted + text.slice(range.end), caret: range.start + caretOffset };
}

const parentOf = (path: string) => {
  const trimmed = path.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  return slash < 0 ? "" : trimmed.slice(0, slash);
};
const samePath = (a: string, b: string) => a.replace(/\/+$/, "") === b.replace(/\/+$/, "");

export function rankMentionCandidates(items: readonly ProjectFileItem[], query: string, limit = 50): ProjectFileItem[] {
  if (!query) return items.slice(0, limit);
  const slash = query.lastIndexOf("/");
  const folder = slash < 0 ? "" : query.slice(0, slash);
  const leaf = slash < 0 ? query : query.slice(slash + 1);
  const scored: Array<{ item: ProjectFileItem; score: number }> = [];
  for (const item of items) {
    const a = fuzzyScore(item.basename, leaf);
    const b = fuzzyScore(item.path, query);
    const score = Math.min(a, b);
    if (!Number.isFinite(score)) continue;
    scored.push({ item, score });
  }
  scored.sort((x, y) => x.score - y.score || (x.item.path < y.item.path ? -1 : x.item.path > y.item.path ? 1 : 0));
  const ranked = scored.map((s) => s.item);
  if (!folder || !items.some((i) => i.kind === "folder" && samePath(i.path, folder))) return ranked.slice(0, limit);
  const children = items
    .filter((i) => samePath(parentOf(i.path), folder) && (!leaf || Number.isFinite(fuzzyScore(i.basename, leaf))))
    .sort((x, y) => Number(y.kind === "folder") - Number(x.kind === "folder") || x.basename.localeCompare(y.basename));
  const first = new Set(children);
  return [...children, ...ranked.filter((i) => !first.has(i))].slice(0, limit);
}
