// @vitest-environment jsdom
// The popup's view: the chat's slash commands suggested in the field, the main button's state.
import { afterEach, describe, expect, it } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell } from "$lib/testing/fakeShell";
import DictationPopup from "./DictationPopup.svelte";
import { DictationPopupState, type PopupDeps } from "./popup.svelte";

const deps = (): PopupDeps => ({
  invoke: async () => null,
  createController: () => ({ start: () => {}, stop: () => {}, isActive: () => false }),
  createPipeline: () => ({ onBrutFinal: () => {}, pushLocalFrame: () => {}, onClip: () => {}, onStallWindows: () => {}, dispose: () => {} }),
  readClipboard: async () => null,
  writeClipboard: async () => {},
  readActions: () => ({ base: { copy: true, paste: false, enter: false }, shift: { copy: false, paste: false, enter: false } }),
  unionEnabled: () => true,
  reportError: () => null,
  requestQuotaRefresh: () => {},
  windowModeOff: async () => true,
  isVisible: async () => true,
  glass: () => {},
  now: () => 0,
  nextFrame: (cb) => cb(),
  paintProvisional: () => {},
  paintHighlight: () => {},
  clearPaint: () => {},
  focusField: () => {},
  scrollFieldToEnd: () => {},
});

describe("the popup's view", () => {
  let app: ReturnType<typeof mount> | undefined;
  installFakeShell({});
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    document.body.innerHTML = "";
  });

  it("suggests slash commands at a word start and inserts the chosen one with a space", () => {
    const popup = new DictationPopupState(deps());
    app = mount(DictationPopup, { target: document.body, props: { popup, onField: () => {} } });
    flushSync();
    const field = document.querySelector("textarea")!;
    const main = document.querySelector<HTMLButtonElement>(".dp-main")!;
    expect(main.textContent).toBe("Copier");
    expect(main.disabled).toBe(true);
    field.value = "/";
    field.setSelectionRange(1, 1);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
    const options = [...document.querySelectorAll('[role="option"]')];
    expect(options.length).toBeGreaterThan(0);
    const first = options[0]!.getAttribute("data-command")!;
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
    flushSync();
    expect(popup.text).toBe(`${first} `);
    expect(document.querySelector('[role="listbox"]')).toBeNull();
    expect(main.disabled).toBe(false);
  });
});
