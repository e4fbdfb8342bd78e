// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFlavor } from "$lib/flavor";
import { resetSettingsForTests, settings } from "$lib/settings";
import { defaultKeyTable } from "./defaults.ts";
import { keybindings, KEYBINDING_CHANGED_EVENT, KEYBINDING_OVERRIDES_KEY } from "./keybindings.ts";

type Press = { key: string; code?: string; ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean };
const ev = (p: Press) =>
  new KeyboardEvent("keydown", { key: p.key, code: p.code ?? "", ctrlKey: p.ctrl ?? false, metaKey: p.meta ?? false, shiftKey: !!p.shift, altKey: !!p.alt });

beforeEach(() => {
  resetSettingsForTests();
  keybindings.resetKeybindingCache();
});

describe("matching", () => {
  it.each<[string, Press, boolean]>([
    ["openSettings", { key: ",", code: "Comma", ctrl: true }, true],
    ["openSettings", { key: ";", code: "KeyM", ctrl: true }, true],
    ["openSettings", { key: ",", code: "Comma", ctrl: true, shift: true }, false],
    ["openSettings", { key: ",", code: "Comma", meta: true }, true],
    ["openSettings", { key: ",", code: "Comma" }, false],
    ["toggleControlPanel", { key: "?", code: "Comma", ctrl: true, shift: true }, true],
    ["focusSearch", { key: "F", code: "KeyF", ctrl: true, shift: true }, true],
    ["focusControlPanelSearch", { key: "F", code: "KeyF", ctrl: true, shift: true }, false],
    ["openProject", { key: "o", code: "KeyO", ctrl: true, alt: true }, false],
    ["sandboxEscalate", { key: "D", code: "KeyD", ctrl: true, shift: true, alt: true }, true],
    ["globalDictation", { key: "*", code: "BracketRight", ctrl: true }, true],
    ["expandAllTools", { key: "ArrowDown", code: "ArrowDown", ctrl: true }, true],
  ])("%s against %o is %s", (action, press, expected) => {
    expect(keybindings.matches(ev(press), action)).toBe(expected);
  });

  it("matches development-only actions in the developer flavour only, and lists them in none", () => {
    const pick = ev({ key: " ", code: "Space", ctrl: true, alt: true });
    expect(keybindings.matches(ev({ key: "N", code: "KeyN", ctrl: true, shift: true }), "newChatWindow")).toBe(false);
    expect(keybindings.matches(pick, "voiceTogglePick")).toBe(false);
    setFlavor("developer");
    try {
      expect(keybindings.matches(pick, "voiceTogglePick")).toBe(true);
      expect(keybindings.matches(ev({ key: " ", code: "Space", ctrl: true }), "voiceTogglePick")).toBe(false);
      expect(keybindings.listedActions()).not.toContain("voiceTogglePick");
    } finally {
      setFlavor("public");
    }
    expect(keybindings.listedActions()).not.toContain("newChatWindow");
    expect(keybindings.listedActions()).toContain("newConversation");
  });

  it("dictation is Alt+Space without Cmd on macOS and Ctrl+Space elsewhere", () => {
    expect(defaultKeyTable("mac").voiceToggle).toMatchObject({ mod: false, alt: true, codes: ["Space"] });
    expect(defaultKeyTable("windows").voiceToggle?.mod).toBeUndefined();
  });

  it("gives the workshop presets and save slots their digits", () => {
    expect(keybindings.matchesMicIconPreset(ev({ key: "3", code: "Digit3", alt: true }))).toBe(3);
    expect(keybindings.matchesMicIconPreset(ev({ key: "3", code: "Digit3", alt: true, ctrl: true }))).toBeNull();
    expect(keybindings.matchesMicIconSaveSlot(ev({ key: "7", code: "Numpad7", ctrl: true }))).toBe(7);
    expect(keybindings.matchesMicIconSaveSlot(ev({ key: "8", code: "Digit8", ctrl: true }))).toBeNull();
    // On a French layout Ctrl with the key "-" sits on Digit6: it zooms out, it is no slot.
    expect(keybindings.matchesMicIconSaveSlot(ev({ key: "-", code: "Digit6", ctrl: true }))).toBeNull();
    expect(keybindings.defs.micIconPreset9?.action).toBe("Icône micro : preset 9 (référence main, taille libre)");
    expect(keybindings.defs.micIconSaveSlot1?.action).toBe("Icône micro : copier le micro affiché → slot 1");
  });
});

describe("zoom chords", () => {
  it.each<[Press, string | null]>([
    [{ key: "+", code: "Equal", ctrl: true, shift: true }, "in"],
    [{ key: "=", code: "Equal", ctrl: true }, "in"],
    [{ key: "=", code: "Minus", ctrl: true }, "out"],
    [{ key: "-", code: "Minus", ctrl: true }, "out"],
    [{ key: "0", code: "Digit0", ctrl: true }, "reset"],
    [{ key: "à", code: "Digit0", ctrl: true }, "reset"],
    [{ key: "Unidentified", code: "NumpadAdd", meta: true }, "in"],
    [{ key: "-", code: "Minus" }, null],
    [{ key: "k", code: "KeyK", ctrl: true }, null],
  ])("%o gives %s", (press, expected) => {
    expect(keybindings.matchesZoom(ev(press))).toBe(expected);
  });

  it("keeps the default codes of an overridden zoom-in", () => {
    keybindings.setOverride("zoomIn", { key: "i" });
    expect(keybindings.matchesZoom(ev({ key: "i", code: "KeyI", ctrl: true }))).toBe("in");
    expect(keybindings.matchesZoom(ev({ key: "Dead", code: "Equal", ctrl: true }))).toBe("in");
  });
});

describe("overrides", () => {
  it("lays an override over the default, stores it and tells the subscribers", () => {
    const seen: string[] = [];
    const off = keybindings.subscribeKeybinding((id) => seen.push(id));
    keybindings.setOverride("focusInput", { key: "u", shift: true });
    expect(keybindings.getEffective("focusInput")).toMatchObject({ id: "focus-input", action: "Focus textarea chat", key: "u", shift: true });
    expect(JSON.parse(settings.getItem(KEYBINDING_OVERRIDES_KEY)!)).toEqual({ focusInput: { key: "u", shift: true } });
    expect(keybindings.hasOverride("focusInput")).toBe(true);
    expect(keybindings.matches(ev({ key: "l", code: "KeyL", ctrl: true }), "focusInput")).toBe(false);

    keybindings.clearOverride("focusInput");
    expect(settings.getItem(KEYBINDING_OVERRIDES_KEY)).toBeNull();
    expect(keybindings.hasOverride("focusInput")).toBe(false);
    expect(seen).toEqual(["focusInput", "focusInput"]);
    off();
    keybindings.setOverride("focusInput", { key: "u" });
    expect(seen).toHaveLength(2);
  });

  it("matches the alternatives of a binding", () => {
    keybindings.setOverride("newChatTab", { alternatives: [{ key: "y", codes: ["KeyY"], mod: true, shift: false, alt: false }] });
    expect(keybindings.bindings("newChatTab").map((b) => b.key)).toEqual(["t", "y"]);
    expect(keybindings.matches(ev({ key: "y", code: "KeyY", ctrl: true }), "newChatTab")).toBe(true);
    expect(keybindings.formatAll("newChatTab")).toHaveLength(2);
  });

  it.each(["{not json", "[1,2]", '"text"', '{"focusInput": 5, "saveDoc": {"key": 3, "shift": "yes"}}'])("reads %s as no usable override", (stored) => {
    settings.setItem(KEYBINDING_OVERRIDES_KEY, stored);
    expect(keybindings.getEffective("focusInput")).toEqual(keybindings.defs.focusInput);
    expect(keybindings.getEffective("saveDoc")).toEqual(keybindings.defs.saveDoc);
  });

  it("re-reads the stored overrides only after a cache reset", () => {
    expect(keybindings.format("saveDoc")).toMatch(/S$/);
    settings.setItem(KEYBINDING_OVERRIDES_KEY, JSON.stringify({ saveDoc: { key: "g" } }));
    expect(keybindings.getEffective("saveDoc")?.key).toBe("s");
    keybindings.resetKeybindingCache();
    expect(keybindings.getEffective("saveDoc")?.key).toBe("g");
  });

  it("announces a change on the window", () => {
    const listener = vi.fn();
    window.addEventListener(KEYBINDING_CHANGED_EVENT, listener);
    keybindings.notifyKeybindingChanged("saveDoc");
    window.removeEventListener(KEYBINDING_CHANGED_EVENT, listener);
    expect(listener.mock.calls[0]?.[0].detail).toEqual({ actionId: "saveDoc" });
  });
});

describe("formatting", () => {
  afterEach(() => keybindings.setRecordingShortcut(false));

  it.each<[object, "mac" | "windows", string]>([
    [{ key: "Enter", mod: true }, "windows", "Ctrl+↵"],
    [{ key: "Enter", mod: true }, "mac", "⌘↵"],
    [{ key: "k", shift: true }, "windows", "Ctrl+Shift+K"],
    [{ key: "d", shift: true, alt: true }, "mac", "⌘⇧⌥D"],
    [{ key: " ", mod: false, alt: true }, "windows", "Alt+␣"],
    [{ key: "ArrowLeft" }, "windows", "Ctrl+←"],
    [{ key: "Escape", mod: false }, "windows", "Esc"],
  ])("%o on %s is %s", (chord, platform, text) => {
    expect(keybindings.formatChord(chord, platform)).toBe(text);
  });

  it("hints the primary binding in parentheses", () => {
    expect(keybindings.hint("openHistoryModal")).toMatch(/^\((Ctrl\+K|⌘K)\)$/);
    expect(keybindings.hint("noSuchAction")).toBe("");
  });

  it("holds the page-wide recording flag", () => {
    keybindings.setRecordingShortcut(true);
    expect(keybindings.isRecordingShortcut()).toBe(true);
  });
});
