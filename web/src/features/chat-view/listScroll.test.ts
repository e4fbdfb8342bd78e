// The list's scrolling without a page: a box of numbers stands for the list element.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBottomLock } from "$features/transcript";
import { createListScroller, type ScrollBox } from "./listScroll";

function box(over: Partial<{ scrollHeight: number; clientHeight: number; anchors: Record<string, number> }> = {}) {
  const props = new Map<string, string>();
  const anchors = over.anchors ?? {};
  const el = {
    scrollTop: 0,
    scrollHeight: over.scrollHeight ?? 2000,
    clientHeight: over.clientHeight ?? 500,
    smooth: [] as number[],
    getBoundingClientRect: () => ({ top: 0, bottom: 500 }),
    querySelector: (s: string) => (s in anchors ? { getBoundingClientRect: () => ({ bottom: anchors[s]! }) } : null),
    scrollTo: (o: { top: number }) => void el.smooth.push(o.top),
    style: { setProperty: (k: string, v: string) => void props.set(k, v), removeProperty: (k: string) => void props.delete(k) },
    props,
  };
  return el;
}

function scroller(el: ReturnType<typeof box> | undefined, over: { locked?: boolean; blocked?: boolean; snap?: boolean; messages?: number } = {}) {
  const lock = createBottomLock(over.locked ?? true);
  const store = { messages: Array.from({ length: over.messages ?? 3 }), chatScrollTop: 0, chatScrollRecorded: false, chatBottomLock: lock.locked };
  const seen = { jump: [] as boolean[], bottoms: 0, frames };
  const s = createListScroller({
    list: () => el as ScrollBox | undefined,
    lock,
    store,
    paddingBottom: () => 24,
    reserveBlocked: () => over.blocked ?? false,
    snapOn: () => over.snap ?? true,
    setJumpVisible: (v) => void seen.jump.push(v),
    onScrolledToBottom: () => void seen.bottoms++,
  });
  return { s, lock, store, seen };
}

// The frames the scroller asks for, run by the test one at a time.
let frames: (() => void)[] = [];

describe("the message list's scroller", () => {
  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (step: () => void) => frames.push(step));
  });
  afterEach(() => void vi.unstubAllGlobals());

  it("follows the first anchor found, and only while locked", () => {
    const el = box({ anchors: { ".logo-row .bot-logo": 700, ".turn:last-of-type .row:last-child": 900 } });
    const { s, lock } = scroller(el);
    s.follow();
    // The logo's bottom 700 + the padding 24 overshoots the view's bottom 500 by 224.
    expect(el.scrollTop).toBe(224);
    lock.release();
    el.scrollTop = 0;
    s.follow();
    expect(el.scrollTop).toBe(0);
  });

  it("does nothing for a tab kept mounted without a box", () => {
    const el = box({ clientHeight: 0, anchors: { ".logo-row .bot-logo": 700 } });
    const { s, store } = scroller(el);
    s.follow();
    s.onScroll();
    expect(el.scrollTop).toBe(0);
    expect(store.chatScrollRecorded).toBe(false);
  });

  it("records where the user left the list and shows the jump button far from the bottom", () => {
    const el = box();
    const { s, store, seen } = scroller(el, { locked: false });
    el.scrollTop = 100;
    s.onScroll();
    expect(store).toMatchObject({ chatScrollTop: 100, chatScrollRecorded: true, chatBottomLock: false });
    el.scrollTop = 1400;
    s.onScroll();
    expect(seen.jump).toEqual([true, false]);
  });

  it("restores the bottom when it was followed, else the recorded place", () => {
    const el = box();
    const locked = scroller(el);
    locked.s.restoreScroll();
    expect(el.scrollTop).toBe(1500);
    expect(locked.seen.bottoms).toBe(1);
    const other = box();
    const free = scroller(other, { locked: false });
    free.store.chatScrollTop = 321;
    free.store.chatScrollRecorded = true;
    free.s.restoreScroll();
    expect(other.scrollTop).toBe(321);
    const empty = box();
    scroller(empty, { messages: 0 }).s.restoreScroll();
    expect(empty.scrollTop).toBe(0);
  });

  it("keeps going to the bottom while the content grows, for a bounded number of frames", () => {
    const el = box();
    const { s, seen } = scroller(el);
    s.scrollToBottomInstant();
    el.scrollHeight = 2600;
    seen.frames.shift()!();
    expect(el.scrollTop).toBe(2100);
    seen.frames.shift()!();
    // The height held still: no further frame.
    expect(seen.frames).toHaveLength(0);
    // Content that never settles is followed for twenty frames, no more.
    let growing = 0;
    const tall = box();
    const grow = scroller(tall);
    grow.s.scrollToBottomInstant();
    while (grow.seen.frames.length) {
      growing++;
      tall.scrollHeight += 10;
      grow.seen.frames.shift()!();
    }
    expect(growing).toBe(19);
  });

  it("reserves the reply's room only with the snap on and nothing blocking it", () => {
    const el = box();
    const { s } = scroller(el);
    s.updateReserve();
    expect(el.props.has("--turn-reserve-min-h")).toBe(false);
    s.applyTurnReserve(100);
    expect(el.props.get("--turn-reserve-min-h")).toBe("376px");
    s.resetSpacer();
    expect(el.props.has("--turn-reserve-min-h")).toBe(false);
    for (const over of [{ snap: false }, { blocked: true }]) {
      const blocked = box();
      scroller(blocked, over).s.applyTurnReserve(100);
      expect(blocked.props.has("--turn-reserve-min-h")).toBe(false);
    }
  });

  it("scrolls smoothly to the bottom on the jump button and locks", () => {
    const el = box();
    const { s, lock } = scroller(el, { locked: false });
    s.scrollToBottom();
    expect(el.smooth).toEqual([1500]);
    expect(lock.locked).toBe(true);
  });
});
