// The rows the history list draws: all of them for a short list; for a long one only those in
// view plus a margin, with the height of the others kept by spacers, so a hundred thousand saved
// conversations cost the page what a screen of them does. The layout is the count of entries
// before each group (prefix sums, made once per grouping) and the three heights measured on drawn
// rows: a measure that changes moves no list, and a view is found by bisection.
import { runWhole } from "$lib/ui";
import type { GroupedEntry, HistoryGroup, HistorySection } from "./historyModel";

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

/** Where every group starts, as counts; the heights turn them into pixels. */
export interface RowIndex {
  sections: readonly HistorySection[];
  /** Every group, section after section. */
  groups: readonly HistoryGroup[];
  /** Entries before each group (one more value at the end: all of them). */
  entriesBefore: Int32Array;
  /** The first group of each section (one more value at the end: all of them). */
  firstGroup: number[];
  /** Each conversation's group, for the keyboard's way to a row. */
  groupOf: Map<string, number>;
  /** Entries of each section. */
  counts: number[];
  /** Whether it covers the whole list, not only its first screen. */
  whole: boolean;
}

/** The index of a grouping, built once per grouping. */
export const indexRows = (sections: readonly HistorySection[], whole = true): RowIndex => runWhole(indexingSteps(sections, whole));

/** The index as steps of a few hundred groups, for a long list indexed in slices (`runInSlices`). */
export function* indexingSteps(sections: readonly HistorySection[], whole = true): Generator<void, RowIndex> {
  const groups = sections.flatMap((s) => s.groups);
  const entriesBefore = new Int32Array(groups.length + 1);
  const groupOf = new Map<string, number>();
  for (let i = 0; i < groups.length; i++) {
    const g = groups[i]!;
    entriesBefore[i + 1] = entriesBefore[i]! + g.entries.length;
    for (const e of g.entries) groupOf.set(e.convId, i);
    if (i % 512 === 511) yield;
  }
  const firstGroup = [0];
  for (const s of sections) firstGroup.push(firstGroup.at(-1)! + s.groups.length);
  const counts = sections.map((_, s) => entriesBefore[firstGroup[s + 1]!]! - entriesBefore[firstGroup[s]!]!);
  return { sections, groups, entriesBefore, firstGroup, groupOf, counts, whole };
}

/** The rows' geometry: an index and the heights measured. */
export interface RowLayout {
  index: RowIndex;
  heights: RowHeights;
  /** Top of each section's head (one more value at the end: the total height). */
  heads: number[];
  total: number;
}

export function layoutRows(index: RowIndex, heights: RowHeights): RowLayout {
  const heads = [0];
  index.sections.forEach((_, s) => {
    const groups = index.firstGroup[s + 1]! - index.firstGroup[s]!;
    heads.push(heads[s]! + heights.head + index.counts[s]! * heights.row + groups * heights.gap);
  });
  return { index, heights, heads, total: heads.at(-1)! };
}

/** Top of group `g` of section `s`. */
function groupTop(layout: RowLayout, s: number, g: number): number {
  const { index, heights } = layout;
  const first = index.firstGroup[s]!;
  return layout.heads[s]! + heights.head + (index.entriesBefore[g]! - index.entriesBefore[first]!) * heights.row + (g - first) * heights.gap;
}

/** Top of a conversation's row, from the top of the first section; undefined when it is not listed. */
export function rowTop(layout: RowLayout, convId: string): number | undefined {
  const g = layout.index.groupOf.get(convId);
  if (g === undefined) return undefined;
  let s = 0;
  while (layout.index.firstGroup[s + 1]! <= g) s++;
  const at = layout.index.groups[g]!.entries.findIndex((e) => e.convId === convId);
  return groupTop(layout, s, g) + at * layout.heights.row;
}

export interface ShownSection {
  section: HistorySection;
  head: boolean;
  /** Entries of the whole section; null while only the first screen is grouped. */
  count: number | null;
  groups: Array<{ group: HistoryGroup; entries: GroupedEntry[] }>;
}

export interface ShownRows {
  sections: ShownSection[];
  above: number;
  below: number;
}

const countOf = (index: RowIndex, s: number): number | null => (index.whole ? index.counts[s]! : null);

/** The sections, groups and rows to draw for a view from `top` of `height` pixels (all of them for a short list). */
export function rowsInView(layout: RowLayout, top: number, height: number): ShownRows {
  const { index, heights } = layout;
  const entryCount = index.entriesBefore[index.groups.length]!;
  if (entryCount <= DRAW_ALL_UP_TO)
    return {
      sections: index.sections.map((section, s) => ({ section, head: true, count: countOf(index, s), groups: section.groups.map((group) => ({ group, entries: group.entries })) })),
      above: 0,
      below: 0,
    };
  const from = top - MARGIN_PX;
  const to = top + height + MARGIN_PX;
  const shown: ShownSection[] = [];
  let first = Infinity;
  let last = 0;
  const keep = (y: number, h: number) => {
    if (y + h < from || y > to) return false;
    first = Math.min(first, y);
    last = Math.max(last, y + h);
    return true;
  };
  index.sections.forEach((section, s) => {
    if (layout.heads[s + 1]! < from || layout.heads[s]! > to) return;
    const headShown = keep(layout.heads[s]!, heights.head);
    const [start, end] = [index.firstGroup[s]!, index.firstGroup[s + 1]!];
    // The first group that ends below the view's top, by bisection.
    let lo = start;
    let hi = end;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (groupTop(layout, s, mid + 1) - heights.gap < from) lo = mid + 1;
      else hi = mid;
    }
    const groups: ShownSection["groups"] = [];
    for (let g = lo; g < end; g++) {
      const y = groupTop(layout, s, g);
      if (y > to) break;
      const group = index.groups[g]!;
      const entries = group.entries.filter((_, i) => keep(y + i * heights.row, heights.row));
      if (entries.length) groups.push({ group, entries });
    }
    if (headShown || groups.length) shown.push({ section, head: headShown, count: countOf(index, s), groups });
  });
  if (!shown.length) return { sections: [], above: layout.total, below: 0 };
  return { sections: shown, above: first, below: Math.max(0, layout.total - last) };
}
