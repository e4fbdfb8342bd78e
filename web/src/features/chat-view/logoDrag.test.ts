// Dragging the bottom logo, with plain event targets for the logo and the list.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { LOGO_ANCHOR_KEY, LOGO_LIVE_MS } from "$features/transcript";
import { createLogoDrag } from "./logoDrag";

const style = () => ({ lineHeight: "20px", paddingTop: "4px", paddingBottom: "4px" });

function rig() {
  const list = { clientHeight: 800, getBoundingClientRect: () => ({ top: 100 }), querySelector: () => ({}) };
  const logo = Object.assign(new EventTarget(), {
    getBoundingClientRect: () => ({ top: 400 }),
    style: { transform: "", removeProperty(name: string) { if (name === "transform") logo.style.transform = ""; } },
  });
  const seen = { drag: [] as ({ value: number } | null)[], live: [] as (number | null)[], opened: [] as string[] };
  const drag = createLogoDrag({
    list: () => list as unknown as HTMLElement,
    setDrag: (d) => void seen.drag.push(d),
    setLive: (v) => void seen.live.push(v),
    openSetting: (k) => void seen.opened.push(k),
    style: style as never,
  });
  const press = (over: Partial<PointerEvent> = {}) =>
    drag.start({ button: 0, shiftKey: false, clientY: 500, pointerId: 1, currentTarget: logo, preventDefault() {}, ...over } as unknown as PointerEvent);
  const pointer = (type: string, clientY: number) => logo.dispatchEvent(Object.assign(new Event(type), { clientY }));
  return { drag, logo, seen, press, pointer };
}

describe("the logo's drag", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal("localStorage", new MemoryStorage());
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("follows the pointer, writes the anchor on the drop and shows it live for a moment", () => {
    const { seen, logo, press, pointer } = rig();
    press();
    // The logo starts 300px below the list's top.
    expect(seen.drag).toEqual([{ value: 300 }]);
    pointer("pointermove", 560);
    expect(logo.style.transform).toBe("translateY(60px)");
    pointer("pointerup", 560);
    expect(seen.drag.at(-1)).toBeNull();
    expect(logo.style.transform).toBe("");
    expect(seen.live).toEqual([360]);
    expect(localStorage.getItem(LOGO_ANCHOR_KEY)).toBe("360");
    vi.advanceTimersByTime(LOGO_LIVE_MS);
    expect(seen.live.at(-1)).toBeNull();
    // Listeners are gone after the drop.
    pointer("pointermove", 700);
    expect(seen.drag.at(-1)).toBeNull();
  });

  it("writes nothing for a press that barely moved or was cancelled", () => {
    for (const [type, y] of [["pointerup", 501], ["pointercancel", 600]] as const) {
      const { seen, press, pointer } = rig();
      press();
      pointer(type, y);
      expect(seen.live).toEqual([]);
    }
    expect(localStorage.getItem(LOGO_ANCHOR_KEY)).toBeNull();
  });

  it("opens the setting on a shift-press and ignores other buttons", () => {
    const { seen, press } = rig();
    press({ shiftKey: true });
    press({ button: 2 });
    expect(seen.opened).toEqual(["logo_composer_gap"]);
    expect(seen.drag).toEqual([]);
  });
});
