// The chat workspace's rules: when the tab bar shows, how a dragged tab lands, how tabs stack.
export const TAB_BAR_OFF_DELAY_MS = 300;
export const TABS_RAIL_KEY = "zvd_tabs_rail_w";
export const RAIL_EDGE_PX = 24;

/** Outside side-by-side mode: more than one tab, or the sidebar's primary group or the strip hovered. */
export function tabBarShown(sideBySide: boolean, tabCount: number, primaryHover: boolean, stripHover: boolean): boolean {
  return !sideBySide && (tabCount > 1 || primaryHover || stripHover);
}

export type PanelDrop = "replace" | "duplicate";

/** A tab dropped on a panel shows there; a panel dropped on another panel shows a copy of it. */
export function panelDropAction(dragged: string | null, target: string | null, isPanel: (id: string) => boolean): PanelDrop | null {
  if (!dragged || !target || dragged === target || !isPanel(target)) return null;
  return isPanel(dragged) ? "duplicate" : "replace";
}

export const panelDropLabel = (action: PanelDrop, label: string): string =>
  action === "duplicate" ? `Dupliquer dans ${label}` : `Afficher dans ${label}`;

/** The number of directly following tabs that share this tab's session group. */
export function stackDepths(groups: ReadonlyArray<string | null>): number[] {
  return groups.map((g, i) => {
    if (!g) return 0;
    let n = 0;
    for (let j = i + 1; j < groups.length && groups[j] === g; j++) n++;
    return n;
  });
}

/** Flags of the tuning registry that shape the strip. */
export function stripFlags(cfg: Record<string, unknown>): { side: boolean; twoRows: boolean } {
  return { side: Number(cfg.tabs_side) === 1, twoRows: Number(cfg.tabs_two_rows) === 1 };
}
