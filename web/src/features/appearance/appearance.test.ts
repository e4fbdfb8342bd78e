// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, windowOf } from "$lib/bridge";
import { resetSettingsForTests, settings } from "$lib/settings";
import { CSS_CONFIG_KEY } from "$lib/tuning";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  applyTextSizeAtBoot,
  applyThemeAtBoot,
  applyZoomAtBoot,
  currentThemeMode,
  decreaseLineHeight,
  getThemeChoice,
  hexToRgba,
  increaseLineHeight,
  increaseTextSize,
  resetInterfaceZoom,
  resetTextSize,
  resolvePaletteColor,
  setThemeChoice,
  zoomInterfaceIn,
  zoomInterfaceOut,
} from "./index.ts";

let shell: FakeShell;
const root = () => document.documentElement;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetSettingsForTests();
  root().removeAttribute("data-theme");
  root().removeAttribute("style");
  shell = installFakeShell({ dictation_set_theme: () => null });
});
afterEach(() => {
  shell.uninstall();
  vi.restoreAllMocks();
});

function systemPrefersDark(dark: boolean) {
  vi.stubGlobal("matchMedia", (q: string) => ({ matches: dark && q.includes("dark"), addEventListener() {}, removeEventListener() {} }));
}

describe("theme", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("choosing auto after dark removes the attribute and the key, and a dark system keeps the dark look", () => {
    systemPrefersDark(true);
    setThemeChoice("dark", invoke);
    expect(settings.getItem("zvd_theme")).toBe("dark");
    expect(root().getAttribute("data-theme")).toBe("dark");
    setThemeChoice("auto", invoke);
    expect(settings.getItem("zvd_theme")).toBeNull();
    expect(root().hasAttribute("data-theme")).toBe(false);
    expect(getThemeChoice()).toBe("auto");
    expect(currentThemeMode()).toBe("dark");
  });

  it("tells the dictation window and re-applies the tuning variables", async () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ chat_max_w: 900 }));
    setThemeChoice("light", invoke);
    await settle();
    expect(shell.callsOf("dictation_set_theme").map((c) => c.args)).toEqual([{ choice: "light" }]);
    expect(root().style.getPropertyValue("--chat-max-w")).toBe("900px");
    expect(currentThemeMode()).toBe("light");
  });

  it("keeps the choice when the dictation window cannot be told", async () => {
    shell.on("dictation_set_theme", () => {
      throw "fenêtre dictation absente";
    });
    setThemeChoice("dark", invoke);
    await settle();
    expect(getThemeChoice()).toBe("dark");
  });

  it.each([
    ["dark", "dark"],
    ["sepia", null],
  ])("at boot a stored %s sets the attribute %s and sends the choice", async (stored, attribute) => {
    settings.setItem("zvd_theme", stored);
    applyThemeAtBoot(invoke);
    await settle();
    expect(root().getAttribute("data-theme")).toBe(attribute);
    expect(shell.callsOf("dictation_set_theme").map((c) => c.args)).toEqual([{ choice: attribute ?? "auto" }]);
  });
});

describe("palette", () => {
  it.each([
    ["none", "dark", "none"],
    ["  #AbCdEf ", "light", "#AbCdEf"],
    ["role:erreur", "light", "#991b1b"],
    ["role:erreur", "dark", "#fca5a5"],
    ["ke-vert", "light", "#86efac"],
    ["role:inconnu", "dark", "none"],
    ["#12345", "dark", "none"],
  ] as const)("%s in %s is %s", (ref, mode, color) => {
    expect(resolvePaletteColor(ref, mode)).toBe(color);
  });

  it.each([
    ["#3b755f", 50, "rgba(59, 117, 95, 0.5)"],
    ["3B755F", 150, "rgba(59, 117, 95, 1)"],
    ["#3b755f", -5, "rgba(59, 117, 95, 0)"],
    ["#3b75", 50, ""],
    ["#3b755fz", 50, ""],
  ] as const)("hexToRgba(%s, %d) is %s", (hex, alpha, text) => {
    expect(hexToRgba(hex, alpha)).toBe(text);
  });
});

describe("text size and line height", () => {
  const prop = (name: string) => root().style.getPropertyValue(name);

  it("reads a stored size outside its range as the default", () => {
    settings.setItem("zvd_text_size", "30");
    applyTextSizeAtBoot();
    expect(prop("--font-size-msg")).toBe("13px");
    expect(prop("--line-height")).toBe("1.05");
    expect(increaseTextSize()).toBe(14);
    expect(settings.getItem("zvd_text_size")).toBe("14");
  });

  it("stays at 22 and keeps the key", () => {
    settings.setItem("zvd_text_size", "22");
    expect(increaseTextSize()).toBe(22);
    expect(settings.getItem("zvd_text_size")).toBe("22");
    expect(prop("--font-size-msg")).toBe("22px");
  });

  it("removes the key back at the default", () => {
    settings.setItem("zvd_text_size", "14");
    expect(resetTextSize()).toBe(13);
    expect(settings.getItem("zvd_text_size")).toBeNull();
  });

  it("steps the line height by 0.05 kept to two decimals", () => {
    expect(increaseLineHeight()).toBe(1.1);
    expect(settings.getItem("zvd_line_height")).toBe("1.1");
    expect(prop("--line-height")).toBe("1.1");
    expect(decreaseLineHeight()).toBe(1.05);
    expect(settings.getItem("zvd_line_height")).toBeNull();
    settings.setItem("zvd_line_height", "1");
    expect(decreaseLineHeight()).toBe(1);
  });
});

describe("zoom", () => {
  const zoomCalls = () => shell.callsOf("plugin:webview|set_webview_zoom").map((c) => (c.args as { value: number }).value);
  const win = () => windowOf("main");
  beforeEach(() => shell.on("plugin:webview|set_webview_zoom", () => null));

  it("stops at 4", async () => {
    settings.setItem("zvd_zoom", "3.9");
    expect(await zoomInterfaceIn(win())).toBe(4);
    expect(settings.getItem("zvd_zoom")).toBe("4");
    expect(await zoomInterfaceIn(win())).toBe(4);
    expect(zoomCalls()).toEqual([4, 4]);
  });

  it("keeps one decimal and removes the key at 1", async () => {
    settings.setItem("zvd_zoom", "1.1");
    expect(await zoomInterfaceOut(win())).toBe(1);
    expect(settings.getItem("zvd_zoom")).toBeNull();
    expect(await zoomInterfaceOut(win())).toBe(0.9);
    expect(settings.getItem("zvd_zoom")).toBe("0.9");
  });

  it("logs a failure and keeps the current value", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.on("plugin:webview|set_webview_zoom", () => {
      throw "zoom refusé";
    });
    settings.setItem("zvd_zoom", "1.5");
    expect(await resetInterfaceZoom(win())).toBe(1.5);
    expect(settings.getItem("zvd_zoom")).toBe("1.5");
    expect(warn).toHaveBeenCalledWith("[zoom] reset failed", "zoom refusé");
  });

  it.each([
    ["1.3", [1.3]],
    ["1", []],
    ["9", []],
  ])("at boot a stored %s applies %o", async (stored, calls) => {
    settings.setItem("zvd_zoom", stored);
    await applyZoomAtBoot(win());
    expect(zoomCalls()).toEqual(calls);
  });
});
