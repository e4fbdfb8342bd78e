// What the history list shows in keyboard order and what a key does on it, decided without a DOM.
import type { HistoryEntry, SearchHit, SessionStateRow } from "./historyModel";
import type { RowHeights } from "./historyRows";

/** The listed entries in keyboard order: the hits in their order, else starred then newest. */
export function listedEntries(all: readonly HistoryEntry[], hits: readonly SearchHit[] | null, showArchived: boolean): readonly HistoryEntry[] {
  const visible = showArchived ? all : all.filter((e) => !e.archived);
  if (hits) {
    // One pass over the list for the few hits, each placed at its first rank.
    const rank = new Map<string, number>();
    for (const h of hits) if (!rank.has(h.convId)) rank.set(h.convId, rank.size);
    const found: Array<HistoryEntry | undefined> = new Array(rank.size);
    for (const e of visible) {
      const at = rank.get(e.convId);
      if (at !== undefined && !found[at]) found[at] = e;
    }
    return found.filter((e): e is HistoryEntry => !!e);
  }
  const before = (a: HistoryEntry, b: HistoryEntry) => Number(b.starred) - Number(a.starred) || b.lastMessageAt - a.lastMessageAt;
  // The store lists in this order already: a look through it costs less than a sort.
  for (let i = 1; i < visible.length; i++) if (before(visible[i - 1]!, visible[i]!) > 0) return [...visible].sort(before);
  return visible;
}

/** Entries grouped alone for a long list's first screen, before the whole list is grouped. */
export const FIRST_SCREEN = 30;

/** The `n` most recently active of entries listed starred first, then each part newest first. */
export function newestListed(listed: readonly HistoryEntry[], n: number): HistoryEntry[] {
  let starred = 0;
  while (starred < listed.length && listed[starred]!.starred) starred++;
  const out: HistoryEntry[] = [];
  for (let a = 0, b = starred; out.length < n && (a < starred || b < listed.length); ) {
    const takeA = a < starred && (b >= listed.length || listed[a]!.lastMessageAt >= listed[b]!.lastMessageAt);
    out.push(listed[takeA ? a++ : b++]!);
  }
  return out;
}

/** The session states as the back end lists them: bare, or each in a `doc`. */
export const sessionRows = (rows: unknown): SessionStateRow[] =>
  (Array.isArray(rows) ? rows : []).map((r: any) => (r && typeof r === "object" && "doc" in r ? r.doc : r));

/** The heights measured on the drawn rows, or null while they stay within half a pixel of the held ones. */
export function changedHeights(held: RowHeights, measured: RowHeights): RowHeights | null {
  const moved = Math.abs(measured.row - held.row) > 0.5 || Math.abs(measured.head - held.head) > 0.5 || Math.abs(measured.gap - held.gap) > 0.5;
  return moved ? measured : null;
}

export type ListKeyAction = { focus: number } | { act: "open" | "rename" | "remove"; index: number } | null;

/** A key on the list (not typing, not renaming): arrows wrap, Ctrl/⌘ with them or Home/End reach the ends. */
export function listKeyAction(key: string, mod: boolean, count: number, focusIdx: number): ListKeyAction {
  if (!count) return null;
  if (mod && key === "ArrowDown") return { focus: count - 1 };
  if (mod && key === "ArrowUp") return { focus: 0 };
  if (key === "ArrowDown") return { focus: focusIdx < 0 ? 0 : (focusIdx + 1) % count };
  if (key === "ArrowUp") return { focus: focusIdx < 0 ? count - 1 : (focusIdx - 1 + count) % count };
  if (key === "Home") return { focus: 0 };
  if (key === "End") return { focus: count - 1 };
  if (focusIdx < 0) return null;
  if (key === "Enter") return { act: "open", index: focusIdx };
  if (key === "F2") return { act: "rename", index: focusIdx };
  if (key === "Delete" || key === "Backspace") return { act: "remove", index: focusIdx };
  return null;
}
