// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { resetSettingsForTests } from "$lib/settings";
import { keybindings } from "./keybindings.ts";
import { ShortcutRecorder, removeAlternative, storeRecordedChord, type RecordedChord } from "./recorder.ts";

const down = (key: string, code: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) =>
  new KeyboardEvent("keydown", { key, code, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt });
const up = (key: string, code: string) => new KeyboardEvent("keyup", { key, code });

beforeEach(() => {
  resetSettingsForTests();
  keybindings.resetKeybindingCache();
});

describe("shortcut recorder", () => {
  it("accumulates modifiers and completes on the release of a held key", () => {
    const rec = new ShortcutRecorder();
    expect(rec.progressText()).toBe("Tape un raccourci…");
    rec.keydown(down("Control", "ControlLeft", { ctrl: true }));
    expect(rec.keyup(up("Shift", "ShiftLeft"))).toBeNull();
    expect(rec.progressText()).toMatch(/^(Ctrl\+…|⌘…)$/);
    rec.keydown(down("Shift", "ShiftLeft", { ctrl: true, shift: true }));
    rec.keydown(down("K", "KeyK", { ctrl: true, shift: true }));
    expect(rec.keyup(up("K", "KeyK"))).toEqual({ key: "K", codes: ["KeyK"], mod: true, shift: true, alt: false });
  });

  it("takes Alt from AltGraph and ignores keys without a code", () => {
    const rec = new ShortcutRecorder();
    rec.keydown(down("AltGraph", "AltRight"));
    rec.keydown(down("€", ""));
    expect(rec.keyup(up("€", ""))).toBeNull();
    rec.keydown(down("e", "KeyE"));
    expect(rec.keyup(up("e", "KeyE"))).toEqual({ key: "e", codes: ["KeyE"], mod: false, shift: false, alt: true });
  });
});

describe("storing a recorded chord", () => {
  const chord = (key: string, code: string, extra: Partial<RecordedChord> = {}): RecordedChord => ({ key, codes: [code], mod: true, shift: false, alt: false, ...extra });

  it("replaces the primary and keeps the alternatives", () => {
    storeRecordedChord("saveDoc", chord("g", "KeyG"), "add");
    storeRecordedChord("saveDoc", chord("u", "KeyU", { shift: true }), "replace");
    expect(keybindings.bindings("saveDoc").map((b) => [b.key, b.shift])).toEqual([
      ["u", true],
      ["g", false],
    ]);
  });

  it("adds an alternative once, and keeps an overridden primary while adding", () => {
    storeRecordedChord("saveDoc", chord("u", "KeyU"), "replace");
    expect(storeRecordedChord("saveDoc", chord("g", "KeyG"), "add")).toBe(true);
    expect(storeRecordedChord("saveDoc", chord("G", "KeyG"), "add")).toBe(false);
    expect(storeRecordedChord("saveDoc", chord("g", "KeyG", { shift: true }), "add")).toBe(true);
    expect(keybindings.bindings("saveDoc").map((b) => b.key)).toEqual(["u", "g", "g"]);
  });

  it("does not add the recorded primary again as an alternative", () => {
    storeRecordedChord("saveDoc", chord("u", "KeyU"), "replace");
    expect(storeRecordedChord("saveDoc", chord("u", "KeyU"), "add")).toBe(false);
    expect(keybindings.hasOverride("saveDoc")).toBe(true);
  });

  it("removes one alternative and keeps the others", () => {
    storeRecordedChord("saveDoc", chord("g", "KeyG"), "add");
    storeRecordedChord("saveDoc", chord("h", "KeyH"), "add");
    removeAlternative("saveDoc", 0);
    expect(keybindings.bindings("saveDoc").map((b) => b.key)).toEqual(["s", "h"]);
  });
});
