// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { settings } from "$lib/settings";
import { glyphA11y, handleEscapeKey, isEscapeHandled, registerEscapeLayer, resetEscapeLayersForTests, resizablePanel } from "./index";

const escape = () => new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });

describe("the Escape stack", () => {
  afterEach(() => {
    resetEscapeLayersForTests();
    document.body.innerHTML = "";
  });

  const layer = (hidden = false) => {
    const el = document.createElement("div");
    if (hidden) el.hidden = true;
    document.body.appendChild(el);
    return el;
  };

  it("closes only the layer registered last among the shown ones", () => {
    const closed: string[] = [];
    registerEscapeLayer(layer(), () => void closed.push("first"));
    registerEscapeLayer(layer(), () => void closed.push("second"));
    registerEscapeLayer(layer(true), () => void closed.push("hidden"));
    const e = escape();
    handleEscapeKey(e);
    expect([closed, e.defaultPrevented, isEscapeHandled(e)]).toEqual([["second"], true, true]);
  });

  it("a layer that unregisters hands Escape to the one below; a handler returning false keeps the key", () => {
    const closed: string[] = [];
    registerEscapeLayer(layer(), () => void closed.push("first"));
    const off = registerEscapeLayer(layer(), () => false);
    const e = escape();
    handleEscapeKey(e);
    expect([closed, e.defaultPrevented]).toEqual([[], false]);
    off();
    handleEscapeKey(escape());
    expect(closed).toEqual(["first"]);
  });

  it("a layer that is not enabled is left out like a hidden one, and Escape in a composition is the composition's", () => {
    const closed: string[] = [];
    let enabled = false;
    registerEscapeLayer(layer(), () => void closed.push("below"));
    registerEscapeLayer(layer(), () => void closed.push("card"), () => enabled);
    handleEscapeKey(escape());
    enabled = true;
    handleEscapeKey(new KeyboardEvent("keydown", { key: "Escape", isComposing: true, cancelable: true }));
    handleEscapeKey(escape());
    expect(closed).toEqual(["below", "card"]);
  });

  it("an open dialog without a layer marks Escape handled without preventing it", () => {
    const dialog = document.createElement("dialog");
    dialog.setAttribute("open", "");
    document.body.appendChild(dialog);
    const e = escape();
    handleEscapeKey(e);
    expect([isEscapeHandled(e), e.defaultPrevented]).toEqual([true, false]);
    dialog.remove();
    const plain = escape();
    handleEscapeKey(plain);
    expect(isEscapeHandled(plain)).toBe(false);
  });
});

describe("the resize handle", () => {
  afterEach(() => {
    settings.removeItem("w");
    document.body.innerHTML = "";
  });

  const panel = (opts: Partial<Parameters<typeof resizablePanel>[1]> = {}) => {
    const el = document.createElement("div");
    document.body.appendChild(el);
    const action = resizablePanel(el, { key: "w", default: 300, min: 220, max: 560, ...opts });
    return { el, action, handle: el.querySelector(".ke-resize-handle") as HTMLElement };
  };
  const drag = (handle: HTMLElement, from: number, to: number) => {
    handle.dispatchEvent(new PointerEvent("pointerdown", { button: 0, clientX: from, bubbles: true }));
    window.dispatchEvent(new PointerEvent("pointermove", { clientX: to }));
    window.dispatchEvent(new PointerEvent("pointerup", { clientX: to }));
  };

  it.each([
    ["900", 300],
    ["abc", 300],
    ["400", 400],
  ])("a stored width of %s starts at %d", (stored, width) => {
    settings.setItem("w", stored);
    expect(panel().el.style.width).toBe(`${width}px`);
  });

  it("stores a dragged width, forgets the default, and a double click restores it", () => {
    const { el, handle } = panel({ edge: "left" });
    expect([handle.getAttribute("role"), handle.getAttribute("aria-label")]).toEqual(["separator", "Redimensionner"]);
    drag(handle, 500, 400);
    expect([el.style.width, settings.getItem("w")]).toEqual(["400px", "400"]);
    handle.dispatchEvent(new MouseEvent("dblclick"));
    expect([el.style.width, settings.getItem("w")]).toEqual(["300px", null]);
  });

  it("dragged below the collapse width it closes and forgets its width", () => {
    const onCollapse = vi.fn();
    settings.setItem("w", "250");
    const { el, handle } = panel({ min: 60, collapseBelow: 80, onCollapse, compactBelow: 100 });
    drag(handle, 250, 40);
    expect([onCollapse.mock.calls.length, settings.getItem("w"), el.classList.contains("ke-rail-compact")]).toEqual([1, null, true]);
  });
});

describe("the glyph's accessible name", () => {
  it("names it with a label, hides it without one, refuses a blank one", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(glyphA11y("star", "Favori")).toEqual({ role: "img", title: "Favori", hidden: false });
    expect(glyphA11y("star", undefined)).toEqual({ hidden: true });
    expect(glyphA11y("trash", "  ")).toEqual({ hidden: true });
    expect(error).toHaveBeenCalledWith("UiGlyph « trash » : label vide refusé");
    error.mockRestore();
  });
});
