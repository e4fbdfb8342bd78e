// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachOverlayReserve, createSnapController, placement, turnReserveMin, userPosition } from "./snap";

describe("the placement of the user's last message", () => {
  it.each([
    // anchor, height, gap → target top
    [8, 40, 64, 8],
    [200, 40, 64, 96],
    [200, 40, 20, 140],
  ])("anchor %i, a %i px message, gap %i: its top goes %i px from the top", (anchor, height, gap, top) => expect(userPosition(anchor, height, gap)).toBe(top));

  it("places a short message at its position and pins it; a too tall one by its bottom, unpinned", () => {
    expect(placement({ top: 1000, height: 40, visible: 600, maxScroll: 5000, anchor: 200 })).toEqual({ targetTop: 96, scrollTarget: 904, pin: 992 });
    expect(placement({ top: 1000, height: 560, visible: 600, maxScroll: 5000, anchor: 200 })).toEqual({ targetTop: 40, scrollTarget: 960, pin: null });
    // Never past the largest scroll, never below 0.
    expect(placement({ top: 1000, height: 40, visible: 600, maxScroll: 700, anchor: 200 }).scrollTarget).toBe(700);
    expect(placement({ top: 10, height: 40, visible: 600, maxScroll: 700, anchor: 200 }).scrollTarget).toBe(0);
    expect(turnReserveMin(600, 96, 16)).toBe(488);
    expect(turnReserveMin(100, 96, 16)).toBe(0);
  });
});

/** A transcript whose boxes the test sets: the list scrolls, the messages sit at fixed content tops. */
function fakeTranscript(rows: { cls: string; top: number; height: number }[], visible = 600) {
  const t = document.createElement("div");
  let scrollTop = 0;
  let contentHeight = 3000;
  const scrolls: number[] = [];
  Object.defineProperty(t, "clientHeight", { get: () => visible });
  Object.defineProperty(t, "scrollHeight", { get: () => contentHeight });
  Object.defineProperty(t, "scrollTop", { get: () => scrollTop, set: (v: number) => (scrollTop = v) });
  t.getBoundingClientRect = () => ({ top: 50, bottom: 50 + visible, left: 0, right: 800, width: 800, height: visible, x: 0, y: 50, toJSON() {} }) as DOMRect;
  t.scrollTo = ((o: ScrollToOptions) => {
    scrolls.push(o.top!);
    scrollTop = o.top!;
  }) as typeof t.scrollTo;
  for (const r of rows) {
    const el = document.createElement("div");
    el.className = r.cls;
    el.getBoundingClientRect = () => ({ top: 50 + r.top - scrollTop, bottom: 50 + r.top + r.height - scrollTop, height: r.height, left: 0, right: 0, width: 0, x: 0, y: 0, toJSON() {} }) as DOMRect;
    t.appendChild(el);
  }
  document.body.appendChild(t);
  return { t, scrolls, grow: (h: number) => (contentHeight = h) };
}

describe("the snap controller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  const listSpy = () => ({ applyTurnReserve: vi.fn(), setSnapScrolling: vi.fn() });

  it("follows the bottom when snapping is off", () => {
    const { t } = fakeTranscript([{ cls: "message-user", top: 1000, height: 40 }]);
    const snap = createSnapController({ transcript: () => t, list: listSpy, snapOn: () => false, messages: () => [] });
    snap.maybeScrollToBottom();
    expect(t.scrollTop).toBe(3000);
  });

  it("snaps the last user message under the anchor, re-aims every 60 ms and stops after 450 ms", () => {
    const { t, scrolls, grow } = fakeTranscript([
      { cls: "message-user", top: 200, height: 40 },
      { cls: "message-user", top: 1000, height: 40 },
      { cls: "bot-logo bot-avatar-bottom", top: 1070, height: 20 },
    ]);
    const list = listSpy();
    const snap = createSnapController({ transcript: () => t, list: () => list, snapOn: () => true, messages: () => [], anchor: () => 300, bottomPadding: () => 16 });
    snap.scrollLastUserMessageToTop();
    // The logo's measured gap (50 px) replaces the default 64: 300 - 50 - 40 = 210.
    expect(list.applyTurnReserve).toHaveBeenLastCalledWith(210);
    expect(scrolls).toEqual([790]);
    expect(list.setSnapScrolling).toHaveBeenLastCalledWith(true);
    vi.advanceTimersByTime(60);
    expect(scrolls).toEqual([790]); // same target: no second scroll
    grow(900);
    vi.advanceTimersByTime(60);
    expect(scrolls.at(-1)).toBe(300); // the largest scroll shrank: aimed again
    vi.advanceTimersByTime(330);
    expect(list.setSnapScrolling).toHaveBeenLastCalledWith(false);
    const calls = list.applyTurnReserve.mock.calls.length;
    vi.advanceTimersByTime(500);
    expect(list.applyTurnReserve.mock.calls.length).toBe(calls);
  });

  it("groups a message with the previous one of the same type", () => {
    const msgs = [{ type: "user" }, { type: "assistant" }, { type: "assistant" }];
    const snap = createSnapController({ transcript: () => null, list: () => null, snapOn: () => true, messages: () => msgs });
    expect([0, 1, 2].map((i) => snap.isGrouped(i))).toEqual([false, false, true]);
  });
});

describe("the composer overlay reserve", () => {
  function setUp() {
    document.body.innerHTML = '<section class="chat-view"><div class="composer-row ghost" style="--chrome-progress: 0.5"><div class="composer"></div></div></section>';
    const composer = document.querySelector<HTMLElement>(".composer")!;
    const reads = { count: 0 };
    composer.getBoundingClientRect = () => (reads.count++, { height: 120 }) as DOMRect;
    return { composer, reads, view: document.querySelector<HTMLElement>(".chat-view")! };
  }
  afterEach(() => vi.unstubAllGlobals());

  it("reads the composer's size when the observer reports it, not while the page mounts, and clears what it told", () => {
    const observers: (() => void)[] = [];
    vi.stubGlobal("ResizeObserver", class {
      constructor(private readonly report: () => void) {}
      observe() { observers.push(this.report); }
      disconnect() {}
    });
    const { composer, reads, view } = setUp();
    const remove = attachOverlayReserve(composer, () => true);
    expect(reads.count).toBe(0);
    expect(view.style.getPropertyValue("--chrome-overlay-reserve")).toBe("");
    observers.forEach((report) => report());
    expect(view.style.getPropertyValue("--chrome-overlay-reserve")).toBe("120px");
    expect(view.style.getPropertyValue("--chrome-fold")).toBe("60px");
    remove();
    expect(view.style.getPropertyValue("--chrome-overlay-reserve")).toBe("");
    expect(view.style.getPropertyValue("--chrome-fold")).toBe("");
  });

  it("without an observer, tells the chat view at once; inactive, the reserve is zero", () => {
    vi.stubGlobal("ResizeObserver", undefined);
    const { composer, view } = setUp();
    let active = true;
    const remove = attachOverlayReserve(composer, () => active);
    expect(view.style.getPropertyValue("--chrome-overlay-reserve")).toBe("120px");
    remove();
    active = false;
    const again = attachOverlayReserve(composer, () => active);
    expect(view.style.getPropertyValue("--chrome-overlay-reserve")).toBe("0px");
    again();
  });
});
