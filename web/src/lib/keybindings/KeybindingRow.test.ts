// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { resetSettingsForTests } from "$lib/settings";
import { keybindings } from "./keybindings.ts";
import KeybindingRow from "./KeybindingRow.svelte";

let app: Record<string, unknown> | undefined;
let target: HTMLElement;

const buttons = () => [...target.querySelectorAll("button")];
const button = (text: string) => buttons().find((b) => b.textContent?.trim() === text);
const key = (type: "keydown" | "keyup", init: KeyboardEventInit) => {
  window.dispatchEvent(new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init }));
  flushSync();
};

beforeEach(() => {
  resetSettingsForTests();
  keybindings.resetKeybindingCache();
  document.body.innerHTML = '<div id="t"></div>';
  target = document.getElementById("t")!;
});
afterEach(() => {
  if (app) unmount(app);
  app = undefined;
});

const show = (actionId: string, multiple = false) => {
  app = mount(KeybindingRow, { target, props: { actionId, multiple } });
  flushSync();
};

describe("key binding row", () => {
  it("records a new primary chord, raising the recording flag meanwhile, then restores the default", () => {
    show("zoomIn");
    expect(target.textContent).toContain("Agrandir l’interface");
    expect(button("↺")).toBeUndefined();
    button("Modifier")!.click();
    flushSync();
    expect(target.textContent).toContain("Tape un raccourci…");
    expect(keybindings.isRecordingShortcut()).toBe(true);
    key("keydown", { key: "Control", code: "ControlLeft", ctrlKey: true });
    expect(target.querySelector("[title='Échap pour annuler']")?.textContent).toMatch(/…$/);
    key("keydown", { key: "i", code: "KeyI", ctrlKey: true });
    key("keyup", { key: "i", code: "KeyI", ctrlKey: true });
    expect(keybindings.isRecordingShortcut()).toBe(false);
    expect(keybindings.getEffective("zoomIn")).toMatchObject({ key: "i", codes: ["KeyI"], mod: true, shift: false, alt: false });
    expect(target.querySelector(".kb-chord.overridden")).not.toBeNull();

    button("↺")!.click();
    flushSync();
    expect(keybindings.hasOverride("zoomIn")).toBe(false);
    expect(target.querySelector(".kb-chord.overridden")).toBeNull();
  });

  it("Escape stops recording without storing anything", () => {
    show("saveDoc");
    button("Modifier")!.click();
    flushSync();
    key("keydown", { key: "Escape", code: "Escape" });
    expect(keybindings.isRecordingShortcut()).toBe(false);
    expect(keybindings.hasOverride("saveDoc")).toBe(false);
    expect(button("Modifier")).toBeDefined();
  });

  it("adds an alternative as a chip that can be removed", () => {
    show("newChatTab", true);
    button("+ Ajouter")!.click();
    flushSync();
    key("keydown", { key: "y", code: "KeyY", ctrlKey: true });
    key("keyup", { key: "y", code: "KeyY", ctrlKey: true });
    const chip = target.querySelector<HTMLButtonElement>("button[aria-label^='Retirer']");
    expect(chip?.getAttribute("aria-label")).toMatch(/^Retirer (Ctrl\+Y|⌘Y)$/);
    chip!.click();
    flushSync();
    expect(keybindings.bindings("newChatTab")).toHaveLength(1);
    expect(target.querySelector("button[aria-label^='Retirer']")).toBeNull();
  });
});
