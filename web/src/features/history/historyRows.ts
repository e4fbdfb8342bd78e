// The rows the history list draws: all of them for a short list; for a long one only those in
// view plus a margin, with the height of the others kept by spacers, so ten thousand saved
// conversations cost the page what a screen of them does. Heights are measured on drawn rows.
import type { GroupedEntry, HistorySection } from "./historyModel";

/** Lists up to this many entries are drawn whole. */
export const DRAW_ALL_UP_TO = 200;
/** Drawn above and below the view. */
export const MARGIN_PX = 600;

export interface RowHeights {
  row: number;
  head: number;
  gap: number;
}
export const DEFAULT_HEIGHTS: RowHeights = { row: 26, head: 30, gap: 20 };

/** Where each section head and row sits, from the top of the first section. */
export interface RowLayout {
  heights: RowHeights;
  heads: number[];
  /** Top of each row, section by section and group by group. */
  rows: number[][][];
  byConv: Map<string, number>;
  total: number;
}

export function layoutRows(sections: readonly HistorySection[], heights: RowHeights): RowLayout {
  const heads: number[] = [];
  const rows: number[][][] = [];
  const byConv = new Map<string, number>();
  let y = 0;
  for (const section of sections) {
    heads.push(y);
    y += heights.head;
    rows.push(
      section.groups.map((group) => {
        const tops = group.entries.map((e) => {
          byConv.set(e.convId, y);
          y += heights.row;
          return y - heights.row;
        });
        y += heights.gap;
        return tops;
      }),
    );
  }
  return { heights, heads, rows, byConv, total: y };
}

export interface ShownSection {
  section: HistorySection;
  head: boolean;
  groups: Array<{ group: HistorySection["groups"][number]; entries: GroupedEntry[] }>;
}

export interface ShownRows {
  sections: ShownSection[];
  above: number;
  below: number;
}

/** The sections, groups and rows to draw for a view from `top` of `height` pixels (all of them for a short list). */
export function rowsInView(sections: readonly HistorySection[], layout: RowLayout, top: number, height: number, entryCount: number): ShownRows {
  if (entryCount <= DRAW_ALL_UP_TO)
    return { sections: sections.map((section) => ({ section, head: true, groups: section.groups.map((group) => ({ group, entries: group.entries })) })), above: 0, below: 0 };
  const from = top - MARGIN_PX;
  const to = top + height + MARGIN_PX;
  const { row, head } = layout.heights;
  const shown: ShownSection[] = [];
  let first = Infinity;
  let last = 0;
  const keep = (y: number, h: number) => {
    if (y + h < from || y > to) return false;
    first = Math.min(first, y);
    last = Math.max(last, y + h);
    return true;
  };
  sections.forEach((section, s) => {
    const headShown = keep(layout.heads[s]!, head);
    const groups: ShownSection["groups"] = [];
    section.groups.forEach((group, g) => {
      const tops = layout.rows[s]![g]!;
      // Rows are in order: only the ones that meet the view are looked at closely.
      if (tops.length && (tops[0]! > to || tops.at(-1)! + row < from)) return;
      const entries = group.entries.filter((_, i) => keep(tops[i]!, row));
      if (entries.length) groups.push({ group, entries });
    });
    if (headShown || groups.length) shown.push({ section, head: headShown, groups });
  });
  if (!shown.length) return { sections: [], above: layout.total, below: 0 };
  return { sections: shown, above: first, below: Math.max(0, layout.total - last) };
}
