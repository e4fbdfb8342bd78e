// The fuzzy matcher of the slash menu, the pickers and the mentions: one score meaning
// everywhere, lower is better, Infinity is no match.

/** The greedy leftmost positions of the query's characters in the text, or null. */
export function fuzzyMatchPositions(text: string, query: string): number[] | null {
  if (!query) return [];
  const t = text.toLowerCase();
  const q = query.toLowerCase();
  const positions: number[] = [];
  let qi = 0;
  for (let i = 0; i < t.length && qi < q.length; i++) {
    if (t[i] === q[qi]) {
      positions.push(i);
      qi++;
    }
  }
  return qi === q.length ? positions : null;
}

/** 0 for a prefix, 1 + position for a substring, 100 + first + span for a subsequence. */
export function fuzzyScore(text: string, query: string): number {
  if (!query) return 0;
  const t = text.toLowerCase();
  const q = query.toLowerCase();
  if (t.startsWith(q)) return 0;
  const at = t.indexOf(q);
  if (at >= 0) return 1 + at;
  const positions = fuzzyMatchPositions(t, q);
  if (!positions) return Infinity;
  const first = positions[0]!;
  return 100 + first + (positions.at(-1)! - first);
}

/**
 * The matching items by ascending score; equal scores keep their input order. An item with
 * several texts (a model's name and id) scores the best of them.
 */
export function fuzzyFilter<T>(items: readonly T[], query: string, key: (item: T) => string | readonly string[], limit?: number): T[] {
  const cut = (list: T[]) => (limit === undefined ? list : list.slice(0, limit));
  if (!query) return cut([...items]);
  const scoreOf = (item: T) => {
    const texts = key(item);
    return typeof texts === "string" ? fuzzyScore(texts, query) : Math.min(Infinity, ...texts.map((t) => fuzzyScore(t, query)));
  };
  const scored = items.map((item, index) => ({ item, index, score: scoreOf(item) })).filter((s) => Number.isFinite(s.score));
  scored.sort((a, b) => a.score - b.score || a.index - b.index);
  return cut(scored.map((s) => s.item));
}

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]!);

/** The text escaped, each character of the greedy subsequence wrapped in a match span. */
export function highlightFuzzyHtml(text: string, query: string): string {
  const positions = query ? fuzzyMatchPositions(text, query) : null;
  if (!positions) return escapeHtml(text);
  const marked = new Set(positions);
  return Array.from(text, (c, i) => (marked.has(i) ? `<span class="fuzzy-match">${escapeHtml(c)}</span>` : escapeHtml(c))).join("");
}

export interface FuzzySegment {
  text: string;
  match: boolean;
}

/** The text in maximal runs of matched or unmatched characters. */
export function fuzzySegments(text: string, query: string): FuzzySegment[] {
  const positions = query ? fuzzyMatchPositions(text, query) : null;
  if (!positions || !positions.length) return [{ text, match: false }];
  const marked = new Set(positions);
  const segments: FuzzySegment[] = [];
  for (let i = 0; i < text.length; i++) {
    const match = marked.has(i);
    const last = segments.at(-1);
    if (last && last.match === match) last.text += text[i];
    else segments.push({ text: text[i]!, match });
  }
  return segments;
}
