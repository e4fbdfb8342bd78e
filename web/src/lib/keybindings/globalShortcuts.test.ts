// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "$lib/bridge";
import { resetSettingsForTests, settings } from "$lib/settings";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { keybindings } from "./keybindings.ts";
import { chordToAccelerator, installGlobalShortcutSync } from "./globalShortcuts.ts";

let shell: FakeShell;
let uninstallSync: () => void;

function results(name: string): unknown[] {
  const seen: unknown[] = [];
  window.addEventListener(name, (e) => seen.push((e as CustomEvent).detail));
  return seen;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetSettingsForTests();
  keybindings.resetKeybindingCache();
  shell = installFakeShell();
  uninstallSync = installGlobalShortcutSync(invoke);
});
afterEach(() => {
  uninstallSync();
  shell.uninstall();
});

describe("global shortcuts", () => {
  it.each([
    [{ key: "j", codes: ["KeyJ"] }, "CommandOrControl+J"],
    [{ key: "$", codes: ["BracketRight"], shift: false }, "CommandOrControl+BracketRight"],
    [{ key: "5", codes: ["Digit5"], shift: true, alt: true }, "CommandOrControl+Shift+Alt+5"],
    [{ key: " ", mod: false, alt: true }, "Alt+Space"],
    [{ key: "F5", mod: false }, "F5"],
  ])("%o is the accelerator %s", (chord, accel) => {
    expect(chordToAccelerator(chord)).toBe(accel);
  });

  it("registers a changed focus binding and announces the outcome", async () => {
    shell.on("set_global_focus_shortcut", () => null);
    const seen = results("zentrova:global-focus-shortcut-result");
    keybindings.setOverride("globalFocus", { key: "g", codes: ["KeyG"], shift: true });
    await settle();
    expect(shell.callsOf("set_global_focus_shortcut").map((c) => c.args)).toEqual([{ accel: "CommandOrControl+Shift+G" }]);
    expect(seen).toEqual([{ ok: true, error: null }]);
  });

  it("announces a refusal with its text", async () => {
    const seen = results("zentrova:global-focus-shortcut-result");
    keybindings.clearOverride("globalFocus");
    await settle();
    expect(seen).toEqual([{ ok: false, error: "Command set_global_focus_shortcut not found" }]);
  });

  it("registers the dictation binding only while dictation into other applications is on", async () => {
    shell.on("set_global_dictation_shortcut", () => null);
    keybindings.setOverride("globalDictation", { key: "d", codes: ["KeyD"] });
    settings.setItem("zentrova.dictationWindowMode", "true");
    keybindings.clearOverride("globalDictation");
    keybindings.setOverride("saveDoc", { key: "g" });
    await settle();
    expect(shell.callsOf("set_global_dictation_shortcut").map((c) => c.args)).toEqual([{ accel: "CommandOrControl+BracketRight" }]);
    expect(shell.calls).toHaveLength(1);
  });
});
