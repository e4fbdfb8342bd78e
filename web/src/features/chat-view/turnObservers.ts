// The long transcript's virtualisation: which turns are near the view (the others draw as
// placeholders of their last height), and the scroll kept still when a turn above the view
// changes height.

/** A placeholder's height before its turn was ever measured. */
export const PLACEHOLDER_PX = 200;
/** The newest turns a list mounts at once; the older ones follow a slice per frame. */
export const MOUNT_FIRST_TURNS = 40;
export const MOUNT_SLICE_TURNS = 200;
/** From this many messages a list draws its turns a frame after its view. */
export const DEFER_TURNS_FROM = 400;

export interface ObservedTurn {
  readonly dataset: { turnKey?: string; h?: string };
  readonly offsetHeight: number;
  readonly classList: { contains(name: string): boolean };
  getBoundingClientRect(): { bottom: number };
}

export interface SizeEntry {
  target: ObservedTurn;
}

export interface SightEntry extends SizeEntry {
  isIntersecting: boolean;
}

/** The turns in view after a batch of intersection entries. */
export function nextInView(inView: ReadonlySet<number>, entries: readonly SightEntry[]): Set<number> {
  const next = new Set(inView);
  for (const e of entries) {
    const key = Number(e.target.dataset.turnKey);
    if (e.isIntersecting) next.add(key);
    else next.delete(key);
  }
  return next;
}

/**
 * Records the turns' heights and sums how much the turns above the view grew, which the list
 * scrolls by so that what the user reads stays put; the tail turn is followed instead.
 */
export function measureTurns(
  entries: readonly SizeEntry[],
  heights: Map<number, number>,
  at: { tailKey: number | null; viewTop: number; mayShift: boolean },
): { shift: number; tailChanged: boolean } {
  let shift = 0;
  let tailChanged = false;
  for (const { target: el } of entries) {
    const key = Number(el.dataset.turnKey);
    const height = el.offsetHeight;
    const before = heights.get(key);
    if (!el.classList.contains("turn-placeholder")) heights.set(key, height);
    if (key === at.tailKey) {
      tailChanged = true;
      continue;
    }
    if (before !== undefined && at.mayShift && el.getBoundingClientRect().bottom <= at.viewTop) {
      const delta = height - before;
      if (Math.abs(delta) >= 0.5) shift += delta;
    }
    el.dataset.h = String(height);
  }
  return { shift, tailChanged };
}
