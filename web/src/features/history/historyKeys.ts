// What the history list shows in keyboard order and what a key does on it, decided without a DOM.
import type { HistoryEntry, HistorySection, SearchHit, SessionStateRow } from "./historyModel";
import type { RowHeights } from "./historyRows";

/** The listed entries in keyboard order: the hits in their order, else starred then newest. */
export function listedEntries(all: readonly HistoryEntry[], hits: readonly SearchHit[] | null, showArchived: boolean): HistoryEntry[] {
  const visible = all.filter((e) => showArchived || !e.archived);
  if (hits) {
    const byId = new Map(visible.map((e) => [e.convId, e]));
    const out: HistoryEntry[] = [];
    for (const h of hits) {
      const e = byId.get(h.convId);
      if (e && !out.includes(e)) out.push(e);
    }
    return out;
  }
  return [...visible].sort((a, b) => Number(b.starred) - Number(a.starred) || b.lastMessageAt - a.lastMessageAt);
}

export const sectionCount = (section: HistorySection): number => section.groups.reduce((n, g) => n + g.entries.length, 0);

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
