// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { createAppKeyHandler, type KeyCommandContext, type View } from "./keyCommands";
import { matchesZoom } from "./keyBindings";
import { closeActiveTab } from "./rootEvents";

type Chord = { key: string; code?: string; ctrl?: boolean; shift?: boolean; alt?: boolean; repeat?: boolean; target?: EventTarget };

function press(handler: (e: KeyboardEvent) => void, c: Chord): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: c.key, code: c.code ?? "", ctrlKey: c.ctrl ?? true, shiftKey: !!c.shift, altKey: !!c.alt, repeat: !!c.repeat, cancelable: true });
  if (c.target) Object.defineProperty(event, "target", { value: c.target });
  handler(event);
  return event;
}

describe("the application-wide keys", () => {
  let log: string[];
  let view: View;
  let clock: number;
  let capture: boolean;
  let docs: { selected: boolean; details: boolean; edit: boolean; escapes: boolean; list: number };
  let handler: (e: KeyboardEvent) => void;

  beforeEach(() => {
    log = [];
    view = "chat";
    clock = 0;
    capture = false;
    docs = { selected: false, details: false, edit: false, escapes: false, list: 0 };
    const ctx: KeyCommandContext = {
      captureActive: () => capture,
      view: () => view,
      setView: (v) => {
        view = v;
        log.push(`view:${v}`);
      },
      dispatch: (name, detail) => log.push(detail === undefined ? name : `${name} ${JSON.stringify(detail)}`),
      newChatTab: () => log.push("new-tab"),
      cycleTab: (d) => log.push(`cycle:${d}`),
      closeActiveTab: () => log.push("close-tab"),
      zoom: (k) => log.push(`zoom:${k}`),
      expandAllTools: () => log.push("expand"),
      collapseAllTools: () => log.push("collapse"),
      openProject: () => log.push("open-project"),
      focusSearch: () => log.push("focus-search"),
      toggleSettings: () => log.push("settings"),
      openIssueReporter: () => log.push("issue"),
      toggleInspector: () => log.push("inspector"),
      docs: {
        hasDocument: () => docs.selected,
        hasDetailLevel: () => docs.details,
        editMode: () => docs.edit,
        toggleEdit: () => log.push("toggle-edit"),
        save: () => log.push("save"),
        escape: () => (docs.escapes ? (log.push("doc-escape"), true) : false),
        move: (d) => (docs.list ? (log.push(`move:${d}`), true) : false),
      },
      now: () => clock,
    };
    handler = createAppKeyHandler(ctx);
  });

  it.each<[string, Chord, string[]]>([
    ["Ctrl+N", { key: "n" }, ["zentrova:new-conversation", "view:chat"]],
    ["Ctrl+T", { key: "t" }, ["new-tab", "view:chat"]],
    ["Ctrl+←", { key: "ArrowLeft" }, ["cycle:prev"]],
    ["Ctrl+→", { key: "ArrowRight" }, ["cycle:next"]],
    ["Ctrl+W", { key: "w" }, ["close-tab"]],
    ["Ctrl+=", { key: "=", code: "Equal" }, ["zoom:in"]],
    ["Ctrl+- on the numpad", { key: "-", code: "NumpadSubtract" }, ["zoom:out"]],
    ["Ctrl+0", { key: "0", code: "Digit0" }, ["zoom:reset"]],
    ["Ctrl+↓", { key: "ArrowDown" }, ["expand"]],
    ["Ctrl+O", { key: "o" }, ["open-project"]],
    ["Ctrl+F", { key: "f" }, ["focus-search"]],
    ["Ctrl+B", { key: "b" }, ["view:docs"]],
    ["Ctrl+,", { key: ",", code: "Comma" }, ["settings"]],
    ["Ctrl+Shift+B", { key: "B", shift: true }, ["issue"]],
    ["Ctrl+Alt+D (reserved)", { key: "d", alt: true }, []],
  ])("%s", (_name, chord, expected) => {
    const event = press(handler, chord);
    expect(log).toEqual(expected);
    expect(event.defaultPrevented).toBe(true);
  });

  it("does nothing while a capture owns the keyboard, nor for keys without the modifier", () => {
    capture = true;
    expect(press(handler, { key: "n" }).defaultPrevented).toBe(false);
    capture = false;
    expect(press(handler, { key: "n", ctrl: false }).defaultPrevented).toBe(false);
    expect(log).toEqual([]);
  });

  it("a second collapse within 300 ms follows the bottom instead", () => {
    press(handler, { key: "ArrowUp" });
    clock = 250;
    press(handler, { key: "ArrowUp" });
    clock = 1000;
    press(handler, { key: "ArrowUp" });
    expect(log).toEqual([
      "collapse",
      'zentrova:hint-follow-bottom {"durationMs":300}',
      "zentrova:follow-bottom",
      "collapse",
      'zentrova:hint-follow-bottom {"durationMs":300}',
    ]);
  });

  it("a held collapse key acts once: its repeats are taken and ignored", () => {
    press(handler, { key: "ArrowUp" });
    clock = 50;
    const repeated = press(handler, { key: "ArrowUp", repeat: true });
    clock = 100;
    press(handler, { key: "ArrowUp", repeat: true });
    expect(repeated.defaultPrevented).toBe(true);
    expect(log).toEqual(["collapse", 'zentrova:hint-follow-bottom {"durationMs":300}']);
  });

  it("the document keys act only when they apply, and leave the key alone otherwise", () => {
    expect(press(handler, { key: "e" }).defaultPrevented).toBe(false);
    expect(press(handler, { key: "s" }).defaultPrevented).toBe(false);
    expect(press(handler, { key: "d" }).defaultPrevented).toBe(false);
    view = "docs";
    docs = { selected: true, details: true, edit: true, escapes: false, list: 0 };
    press(handler, { key: "e" });
    press(handler, { key: "s" });
    press(handler, { key: "d" });
    expect(log).toEqual(["toggle-edit", "save", "viewer:toggle-l3"]);
  });

  it("Escape and the arrows walk the documentation only where something takes them", () => {
    const textField = document.createElement("textarea");
    expect(press(handler, { key: "Escape", ctrl: false }).defaultPrevented).toBe(false);
    view = "docs";
    expect(press(handler, { key: "Escape", ctrl: false }).defaultPrevented).toBe(false);
    docs.escapes = true;
    docs.list = 2;
    expect(press(handler, { key: "Escape", ctrl: false }).defaultPrevented).toBe(true);
    press(handler, { key: "ArrowDown", ctrl: false });
    press(handler, { key: "ArrowUp", ctrl: false, target: textField });
    expect(log).toEqual(["doc-escape", "move:1"]);
  });

  it("reads zoom chords by key first, then by code", () => {
    const z = (key: string, code: string, ctrl = true) => matchesZoom(new KeyboardEvent("keydown", { key, code, ctrlKey: ctrl }));
    expect([z("=", "Minus"), z("=", "Equal"), z("+", "Equal"), z("à", "Digit0"), z("-", "Minus", false), z("x", "KeyX")]).toEqual([
      "out",
      "in",
      "in",
      "reset",
      null,
      null,
    ]);
  });

  it("never closes the last tab", () => {
    const closed: string[] = [];
    const tabs = { tabs: [{ id: "t1" }], activeTabId: "t1", closeTab: (id: string) => closed.push(id) };
    closeActiveTab(tabs);
    tabs.tabs.push({ id: "t2" });
    closeActiveTab(tabs);
    expect(closed).toEqual(["t1"]);
  });
});
