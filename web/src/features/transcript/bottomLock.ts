// Following the bottom of a scrolling list: any upward scroll by the user releases it, coming
// back within 80 px locks it again, and the list's own scrolls are not taken for the user's.
export const RELOCK_PX = 80;
export const ECHO_PX = 2;
export const ECHO_MS = 350;
export const ECHO_KEPT = 8;

export interface ScrollSample {
  top: number;
  height: number;
  client: number;
}

export interface BottomLock {
  readonly locked: boolean;
  lock(): void;
  release(): void;
  /** Records a position the list is about to scroll to itself. */
  noteOwnScroll(top: number, at?: number): void;
  /** Judges a scroll event; returns the lock's value after it. */
  onScroll(sample: ScrollSample, at?: number): boolean;
  subscribe(listener: (locked: boolean) => void): () => void;
}

export function createBottomLock(initial = true): BottomLock {
  let locked = initial;
  let last: ScrollSample | null = null;
  const own: Array<{ top: number; at: number }> = [];
  const listeners = new Set<(locked: boolean) => void>();
  const set = (next: boolean) => {
    if (next === locked) return;
    locked = next;
    for (const l of listeners) l(locked);
  };
  const isEcho = (top: number, at: number) => own.some((o) => at - o.at <= ECHO_MS && Math.abs(o.top - top) <= ECHO_PX);
  return {
    get locked() {
      return locked;
    },
    lock: () => set(true),
    release: () => set(false),
    noteOwnScroll(top, at = performance.now()) {
      own.push({ top, at });
      if (own.length > ECHO_KEPT) own.shift();
    },
    onScroll(sample, at = performance.now()) {
      const previous = last;
      last = sample;
      if (isEcho(sample.top, at)) return locked;
      const distance = sample.height - sample.top - sample.client;
      if (previous && sample.top < previous.top - 0.5 && sample.height >= previous.height) set(false);
      else if (distance <= RELOCK_PX) set(true);
      return locked;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** How far down to scroll so the anchor ends `gap` above the bottom edge; never upward. */
export function anchorScrollTop(scrollTop: number, viewportBottom: number, anchorBottom: number, gap: number): number | null {
  const overshoot = anchorBottom + gap - viewportBottom;
  return overshoot > 0 ? scrollTop + overshoot : null;
}
