// The message list's scrolling: the bottom it follows while locked, the place the user left it,
// the room reserved for a reply and the pin held while an approval card animates.
import { anchorScrollTop, wheelMovesList, wheelPixels, type BottomLock } from "$features/transcript";

/** What the scroller reads and moves of the list element. */
export interface ScrollBox {
  scrollTop: number;
  readonly scrollHeight: number;
  readonly clientHeight: number;
  getBoundingClientRect(): { top: number; bottom: number };
  querySelector(selector: string): { getBoundingClientRect(): { bottom: number } } | null;
  scrollTo(options: { top: number; behavior: "smooth" }): void;
  style: { setProperty(name: string, value: string): void; removeProperty(name: string): void };
}

export interface ScrollStore {
  messages: readonly unknown[];
  chatScrollTop: number;
  chatScrollRecorded: boolean;
  chatBottomLock: boolean;
}

export interface ListScrollDeps {
  list(): ScrollBox | undefined;
  lock: BottomLock;
  store: ScrollStore;
  /** The list's bottom padding in pixels (its computed style). */
  paddingBottom(list: ScrollBox): number;
  /** Whether a question, an approval or the quote form leaves no room to reserve. */
  reserveBlocked(): boolean;
  snapOn(): boolean;
  setJumpVisible(visible: boolean): void;
  onScrolledToBottom?(): void;
}

// Where the view follows: the question's logo, the bot's logo, else the last row.
const ANCHORS = [".inline-question .bot-logo", ".logo-row .bot-logo", ".turn:last-of-type .row:last-child"];
const RESERVE = "--turn-reserve-min-h";
const JUMP_DISTANCE_PX = 200;
const SETTLE_FRAMES = 20;

export function createListScroller(deps: ListScrollDeps) {
  const { lock, store } = deps;
  let reserveGap: number | null = null;

  function ownScroll(top: number): void {
    const list = deps.list();
    if (!list) return;
    lock.noteOwnScroll(top);
    list.scrollTop = top;
  }
  function bottomGap(): number {
    const list = deps.list();
    return list ? Math.max(8, deps.paddingBottom(list) || 0) : 8;
  }
  // A tab kept mounted behind another has no box; its scrolls and sizes mean nothing then.
  function hidden(): boolean {
    const list = deps.list();
    return !list || list.clientHeight === 0;
  }
  /** While locked, brings the anchor into view. */
  function follow(): void {
    const list = deps.list();
    if (!list || !lock.locked || hidden()) return;
    let anchor: ReturnType<ScrollBox["querySelector"]> = null;
    for (const selector of ANCHORS) if ((anchor = list.querySelector(selector))) break;
    if (!anchor) return;
    const top = anchorScrollTop(list.scrollTop, list.getBoundingClientRect().bottom, anchor.getBoundingClientRect().bottom, bottomGap());
    if (top !== null) ownScroll(Math.min(top, list.scrollHeight - list.clientHeight));
  }
  function onScroll(): void {
    const list = deps.list();
    if (!list || hidden()) return;
    lock.onScroll({ top: list.scrollTop, height: list.scrollHeight, client: list.clientHeight });
    const distance = list.scrollHeight - list.scrollTop - list.clientHeight;
    deps.setJumpVisible(distance >= JUMP_DISTANCE_PX && store.messages.length > 0);
    store.chatScrollTop = list.scrollTop;
    store.chatScrollRecorded = true;
    store.chatBottomLock = lock.locked;
  }
  /** To the bottom at once, again on each frame while the content still grows. */
  function scrollToBottomInstant(): void {
    lock.lock();
    let frames = 0;
    let lastHeight = -1;
    const step = () => {
      const list = deps.list();
      if (!list) return;
      const height = list.scrollHeight;
      ownScroll(height - list.clientHeight);
      if (height !== lastHeight && ++frames < SETTLE_FRAMES) {
        lastHeight = height;
        requestAnimationFrame(step);
      }
    };
    step();
    deps.onScrolledToBottom?.();
  }
  function scrollToBottom(): void {
    const list = deps.list();
    if (!list) return;
    lock.lock();
    const top = list.scrollHeight - list.clientHeight;
    lock.noteOwnScroll(top);
    list.scrollTo({ top, behavior: "smooth" });
    deps.onScrolledToBottom?.();
  }
  /** The bottom when the view followed it, else where the user left it. */
  function restoreScroll(): void {
    if (!deps.list() || !store.messages.length) return;
    if (lock.locked) scrollToBottomInstant();
    else if (store.chatScrollRecorded) ownScroll(store.chatScrollTop);
  }
  function updateReserve(): void {
    const list = deps.list();
    if (!list) return;
    if (!deps.snapOn() || deps.reserveBlocked() || reserveGap === null) {
      list.style.removeProperty(RESERVE);
      return;
    }
    list.style.setProperty(RESERVE, `${Math.max(0, list.clientHeight - reserveGap - bottomGap())}px`);
  }
  /** Keeps the bottom pinned for a while (an approval card's animation). */
  function pinBottom(durationMs: number): void {
    const until = performance.now() + durationMs;
    const pin = () => {
      const list = deps.list();
      if (!list || !lock.locked) return;
      ownScroll(list.scrollHeight - list.clientHeight);
      if (performance.now() < until) requestAnimationFrame(pin);
    };
    pin();
  }
  return {
    ownScroll,
    bottomGap,
    hidden,
    follow,
    onScroll,
    scrollToBottomInstant,
    scrollToBottom,
    restoreScroll,
    updateReserve,
    pinBottom,
    applyTurnReserve(gap?: number): void {
      reserveGap = gap ?? 0;
      updateReserve();
    },
    resetSpacer(): void {
      reserveGap = null;
      deps.list()?.style.removeProperty(RESERVE);
    },
  };
}

export type ListScroller = ReturnType<typeof createListScroller>;

/** A wheel turned beside the list, inside `boundary`, scrolls the list; the returned function stops. */
export function scrollFromOutside(list: HTMLElement, boundary: HTMLElement | null): () => void {
  const onWheel = (event: WheelEvent) => {
    if (!boundary) return;
    const dy = wheelPixels(event, list.clientHeight);
    if (wheelMovesList(event.target as Element | null, list, boundary, dy)) list.scrollTop += dy;
  };
  boundary?.addEventListener("wheel", onWheel, { passive: true });
  return () => boundary?.removeEventListener("wheel", onWheel);
}
