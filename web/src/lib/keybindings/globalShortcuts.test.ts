// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "$lib/bridge";
import { resetSettingsForTests, settings } from "$lib/settings";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { keybindings } from "./keybindings.ts";
import { chordToAccelerator, installGlobalShortcutSync, registerDictationShortcut } from "./globalShortcuts.ts";

let shell: FakeShell;
let uninstallSync: (() => void) | null = null;
let reports: unknown[][];

function results(name: string): unknown[] {
  const seen: unknown[] = [];
  window.addEventListener(name, (e) => seen.push((e as CustomEvent).detail));
  return seen;
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const accels = (cmd: string) => shell.callsOf(cmd).map((c) => c.args);

function install(pressAllowed = false) {
  uninstallSync = installGlobalShortcutSync(invoke, { layout: null, pressAllowed: () => pressAllowed, report: (...a) => void reports.push(a) });
}

beforeEach(() => {
  resetSettingsForTests();
  keybindings.resetKeybindingCache();
  shell = installFakeShell();
  reports = [];
});
afterEach(() => {
  uninstallSync?.();
  uninstallSync = null;
  shell.uninstall();
});

describe("accelerators", () => {
  const azerty = new Map([
    ["KeyQ", "a"],
    ["Digit2", "é"],
    ["KeyJ", "j"],
  ]);
  it.each([
    [{ key: "j", codes: ["KeyJ"] }, null, "CommandOrControl+J"],
    [{ key: "$", codes: ["BracketRight"], shift: false }, null, "CommandOrControl+BracketRight"],
    [{ key: "5", codes: ["Digit5"], shift: true, alt: true }, null, "CommandOrControl+Alt+Shift+5"],
    [{ key: " ", codes: ["Space"], mod: false, alt: true }, null, "Alt+Space"],
    // The binding's own character first, the layout's character for a positional key otherwise.
    [{ key: "a", codes: ["KeyQ"] }, azerty, "CommandOrControl+A"],
    [{ key: "@", codes: ["Digit2"], shift: true }, azerty, "CommandOrControl+Shift+É"],
    [{ key: "@", codes: ["Digit2"] }, null, "CommandOrControl+2"],
  ])("%o is %s", (chord, layout, accel) => {
    expect(chordToAccelerator(chord, "globalDictation", layout, false)).toBe(accel);
  });

  it("keeps the code's name on macOS", () => {
    expect(chordToAccelerator({ key: "a", codes: ["KeyQ"] }, "globalFocus", new Map([["KeyQ", "a"]]), true)).toBe("CommandOrControl+Q");
  });

  it.each([
    ["globalDictation", undefined, "globalDictation: aucun code physique à enregistrer (codes=[])"],
    ["globalFocus", [], "globalFocus: aucun code physique à enregistrer (codes=[])"],
  ] as const)("%s without a physical code fails", (id, codes, text) => {
    expect(() => chordToAccelerator({ key: "j", codes: codes as string[] | undefined }, id, null, false)).toThrow(text);
  });
});

describe("registration", () => {
  it("at start registers only what the user changed or turned on, after allowing the press", async () => {
    settings.setItem("zentrova.dictationWindowMode", "true");
    shell.on("set_global_dictation_shortcut", () => null);
    shell.on("audio_capture_set_press_allowed", () => null);
    install(true);
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["audio_capture_set_press_allowed", "set_global_dictation_shortcut"]);
    expect(accels("set_global_dictation_shortcut")).toEqual([{ accel: "CommandOrControl+BracketRight" }]);
  });

  it("registers a changed focus binding at start and on change, announcing the outcome", async () => {
    shell.on("set_global_focus_shortcut", () => null);
    keybindings.setOverride("globalFocus", { key: "g", codes: ["KeyG"], shift: true });
    const seen = results("zentrova:global-focus-shortcut-result");
    install();
    await settle();
    keybindings.setOverride("globalFocus", { key: "h", codes: ["KeyH"], alt: true, shift: true });
    await settle();
    expect(accels("set_global_focus_shortcut")).toEqual([{ accel: "CommandOrControl+Shift+G" }, { accel: "CommandOrControl+Alt+Shift+H" }]);
    expect(seen).toEqual([
      { ok: true, error: null },
      { ok: true, error: null },
    ]);
  });

  it("sends an empty accelerator once the window mode is off, and a dictation chord change turns it on", async () => {
    shell.on("set_global_dictation_shortcut", () => null);
    install();
    await settle();
    expect(shell.calls).toHaveLength(0);
    settings.setItem("zentrova.dictationWindowMode", "false");
    await registerDictationShortcut();
    keybindings.setOverride("globalDictation", { key: "d", codes: ["KeyD"] });
    await settle();
    expect(settings.getItem("zentrova.dictationWindowMode")).toBe("true");
    keybindings.setOverride("saveDoc", { key: "g" });
    await settle();
    expect(accels("set_global_dictation_shortcut")).toEqual([{ accel: "" }, { accel: "CommandOrControl+D" }]);
  });

  it("reports and announces a refusal", async () => {
    shell.on("set_global_dictation_shortcut", () => {
      throw new Error("accélérateur déjà pris");
    });
    const seen = results("zentrova:global-dictation-shortcut-result");
    install();
    settings.setItem("zentrova.dictationWindowMode", "true");
    expect(await registerDictationShortcut()).toBe(false);
    expect(seen).toEqual([{ ok: false, error: "accélérateur déjà pris" }]);
    expect(reports).toEqual([["app", "global_shortcut_rebind_failed", "accélérateur déjà pris"]]);
  });

  it("reports a binding without a physical code", async () => {
    const seen = results("zentrova:global-dictation-shortcut-result");
    install();
    settings.setItem("zentrova.dictationWindowMode", "true");
    keybindings.setOverride("globalDictation", { key: "d", codes: [] });
    await settle();
    expect(shell.callsOf("set_global_dictation_shortcut")).toHaveLength(0);
    expect(seen).toEqual([{ ok: false, error: "globalDictation: aucun code physique à enregistrer (codes=[])" }]);
  });
});
