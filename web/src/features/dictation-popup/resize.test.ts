// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installResize, resizedSize } from "./resize";

const pointer = (type: string, init: PointerEventInit) => new PointerEvent(type, { bubbles: true, pointerId: 1, ...init });

function setup() {
  const frames: Array<() => void> = [];
  const setSize = vi.fn(async (_w: number, _h: number) => {});
  const remove = installResize(document.body, { setSize, size: () => ({ width: 420, height: 220 }), nextFrame: (run) => frames.push(run) });
  const edge = (name: string) => document.querySelector<HTMLElement>(`.dp-resize-${name}`)!;
  const runFrames = () => frames.splice(0).forEach((f) => f());
  return { setSize, remove, edge, runFrames, frames };
}

describe("the popup's resize edges", () => {
  let remove: (() => void) | undefined;
  afterEach(() => remove?.());

  it("adds the right edge, the bottom edge and the corner at their sizes", () => {
    const s = setup();
    remove = s.remove;
    expect(s.edge("right").style.width).toBe("10px");
    expect(s.edge("bottom").style.height).toBe("10px");
    expect([s.edge("corner").style.width, s.edge("corner").style.height]).toEqual(["18px", "18px"]);
    s.remove();
    remove = undefined;
    expect(document.querySelectorAll(".dp-resize")).toHaveLength(0);
  });

  it.each([
    ["corner", 60, 40, { width: 480, height: 260 }],
    ["right", 60, 40, { width: 480, height: 220 }],
    ["bottom", 60, 40, { width: 420, height: 260 }],
    ["corner", -300, -300, { width: 320, height: 160 }],
    ["right", 0.6, 0, { width: 421, height: 220 }],
  ] as const)("the %s edge dragged by (%d, %d) gives %o", (edge, dx, dy, size) => {
    expect(resizedSize(edge, { width: 420, height: 220 }, dx, dy)).toEqual(size);
  });

  it("sizes the window once per frame with the last position, and only with the primary button", () => {
    const s = setup();
    remove = s.remove;
    const corner = s.edge("corner");
    corner.dispatchEvent(pointer("pointerdown", { button: 2, screenX: 100, screenY: 100 }));
    corner.dispatchEvent(pointer("pointermove", { screenX: 150, screenY: 150 }));
    expect(s.frames).toHaveLength(0);

    corner.dispatchEvent(pointer("pointerdown", { button: 0, screenX: 100, screenY: 100 }));
    corner.dispatchEvent(pointer("pointermove", { screenX: 110, screenY: 105 }));
    corner.dispatchEvent(pointer("pointermove", { screenX: 130, screenY: 120 }));
    expect(s.frames).toHaveLength(1);
    s.runFrames();
    expect(s.setSize.mock.calls).toEqual([[450, 240]]);
    // Below the minimum, twice: one call.
    corner.dispatchEvent(pointer("pointermove", { screenX: -400, screenY: -400 }));
    s.runFrames();
    corner.dispatchEvent(pointer("pointermove", { screenX: -500, screenY: -500 }));
    s.runFrames();
    expect(s.setSize.mock.calls.slice(1)).toEqual([[320, 160]]);
    corner.dispatchEvent(pointer("pointerup", { screenX: -500, screenY: -500 }));
    corner.dispatchEvent(pointer("pointermove", { screenX: 300, screenY: 300 }));
    expect(s.frames).toHaveLength(0);
  });

  it("logs a refused size and goes on", async () => {
    const s = setup();
    remove = s.remove;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    s.setSize.mockRejectedValueOnce(new Error("affichage indisponible (hôte sans écran)"));
    const right = s.edge("right");
    right.dispatchEvent(pointer("pointerdown", { button: 0, screenX: 0, screenY: 0 }));
    right.dispatchEvent(pointer("pointermove", { screenX: 20, screenY: 0 }));
    s.runFrames();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("[dictation-resize] set_size failed", expect.any(Error)));
    right.dispatchEvent(pointer("pointermove", { screenX: 40, screenY: 0 }));
    s.runFrames();
    expect(s.setSize.mock.calls).toEqual([[440, 220], [460, 220]]);
    warn.mockRestore();
  });
});
