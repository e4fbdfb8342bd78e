// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { resetSettingsForTests } from "$lib/settings";
import { keybindings } from "$lib/keybindings";
import { clearShiftKeys, giveDictationKeyBack, trackShiftKeys } from "./keyBack";

const down = (code: string, key: string) => new KeyboardEvent("keydown", { code, key, cancelable: true, shiftKey: true });

describe("the key given back", () => {
  let field: HTMLTextAreaElement;
  beforeEach(() => {
    resetSettingsForTests();
    keybindings.resetKeybindingCache();
    clearShiftKeys();
    document.body.innerHTML = "<textarea></textarea>";
    field = document.querySelector("textarea")!;
    field.value = "ab";
    field.setSelectionRange(1, 1);
  });

  it.each([
    [["ShiftLeft", "ShiftRight"], { key: "²", codes: ["Backquote"], mod: false }, "a²b"],
    [["ShiftLeft"], { key: "²", codes: ["Backquote"], mod: false }, "ab"],
    [["ShiftLeft", "ShiftRight"], { key: "²", codes: ["Backquote"] }, "ab"],
    [["ShiftLeft", "ShiftRight"], { key: "²", codes: ["Backquote"], mod: false, alt: true }, "ab"],
  ])("with %o held and voiceToggle %o the field reads %s", (shifts, chord, text) => {
    keybindings.setOverride("voiceToggle", chord);
    for (const code of shifts) trackShiftKeys(down(code, "Shift"));
    const event = down("Backquote", "²");
    expect(giveDictationKeyBack(event, field)).toBe(text !== "ab");
    expect(field.value).toBe(text);
    expect(event.defaultPrevented).toBe(text !== "ab");
  });
});
