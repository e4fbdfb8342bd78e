// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell.ts";
import {
  breadcrumbSnapshot,
  consoleEntries,
  installAppBlackBox,
  installConsoleCapture,
  installInputRoutingTrace,
  inputRoutingSnapshot,
  pageParkEntry,
  recordIpcCrumb,
  recordPageParkEvent,
  resetBreadcrumbsForTests,
  resetConsoleCaptureForTests,
  resetInputTraceForTests,
  setConversationContext,
  setCurrentConversationProvider,
} from "./index.ts";

let shell: FakeShell;
const entries = () => shell.callsOf("append_park_event").map((c) => (c.args as { entry: Record<string, unknown> }).entry);
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  shell = installFakeShell({ append_park_event: () => null });
  resetBreadcrumbsForTests();
  resetInputTraceForTests();
});
afterEach(() => {
  shell.uninstall();
  setCurrentConversationProvider(null);
  delete (globalThis as any).__kelvraBoot;
});

describe("the park-event entry", () => {
  it("has a null boot id without a boot record, and the event's own fields win", () => {
    setCurrentConversationProvider(() => ({ convId: "c1", title: "Devis" }));
    expect(pageParkEntry("x")).toMatchObject({ boot_id: null, conv_id: "c1", title: "Devis" });
    expect(pageParkEntry("x", { slot: 3, boot_id: "mine", conv_id: null })).toMatchObject({ slot: 3, boot_id: "mine", conv_id: null, title: "Devis" });
    setConversationContext("c2", "Facture");
    setConversationContext(null, null); // no identifier: the pair stays
    expect(pageParkEntry("x")).toMatchObject({ conv_id: "c2", title: "Facture" });
  });

  it("never journals its own failure, and limits ipc_error events per command and code", async () => {
    shell.on("append_park_event", () => {
      throw "disk full";
    });
    recordPageParkEvent("boot");
    recordIpcCrumb("append_park_event", 3, 1000, "disk full");
    recordIpcCrumb("network_audit_append_batch", 3, 1000, "disk full");
    await settle();
    expect(entries().map((e) => e.event)).toEqual(["boot"]);
    shell.on("append_park_event", () => null);
    recordIpcCrumb("conv_save", 5, 10_000, { code: "forbidden" });
    recordIpcCrumb("conv_save", 5, 20_000, { code: "forbidden" });
    recordIpcCrumb("conv_save", 5, 21_000, { code: "not_found" });
    recordIpcCrumb("conv_save", 5, 71_000, { code: "forbidden" });
    await settle();
    expect(entries().filter((e) => e.event === "ipc_error").map((e) => e.error_code)).toEqual(["forbidden", "not_found", "forbidden"]);
    expect(breadcrumbSnapshot().ipc).toHaveLength(6);
  });
});

describe("the app black box", () => {
  it("journals clicks, visibility, connectivity and page hide without the conversation", async () => {
    setCurrentConversationProvider(() => ({ convId: "c1", title: "Devis" }));
    const remove = installAppBlackBox();
    document.body.innerHTML = '<div role="tab" id="t1" data-testid="tab-1"><span>Onglet</span></div><p>texte</p>';
    document.querySelector("span")!.click();
    document.querySelector("p")!.click();
    document.dispatchEvent(new Event("visibilitychange"));
    window.dispatchEvent(new Event("offline"));
    window.dispatchEvent(new Event("online"));
    window.dispatchEvent(Object.assign(new Event("pagehide"), { persisted: false }));
    await settle();
    const box = entries().filter((e) => e.event !== "input_dom_received");
    expect(box.map(({ event, action, tag, id, role, test_id, state, conv_id, title }) => ({ event, action, tag, id, role, test_id, state, conv_id, title }))).toEqual([
      { event: "ui_action", action: "click", tag: "div", id: "t1", role: "tab", test_id: "tab-1", state: undefined, conv_id: null, title: null },
      { event: "ui_action", action: "click", tag: "p", id: null, role: null, test_id: null, state: undefined, conv_id: null, title: null },
      { event: "app_lifecycle", action: "visibility", tag: undefined, id: undefined, role: undefined, test_id: undefined, state: "visible", conv_id: null, title: null },
      { event: "app_lifecycle", action: "offline", tag: undefined, id: undefined, role: undefined, test_id: undefined, state: undefined, conv_id: null, title: null },
      { event: "app_lifecycle", action: "online", tag: undefined, id: undefined, role: undefined, test_id: undefined, state: undefined, conv_id: null, title: null },
      { event: "app_lifecycle", action: "pagehide", tag: undefined, id: undefined, role: undefined, test_id: undefined, state: undefined, conv_id: null, title: null },
    ]);
    expect(box.at(-1)).toMatchObject({ persisted: false });
    remove();
    document.querySelector("p")!.click();
    await settle();
    expect(entries().filter((e) => e.event === "ui_action")).toHaveLength(2);
  });

  it("traces every pointer input, keeps the last 60 and journals each", async () => {
    const remove = installAppBlackBox();
    installInputRoutingTrace()(); // a second install answers a remover that does nothing
    const button = document.createElement("button");
    document.body.append(button);
    for (let i = 0; i < 35; i++) {
      button.dispatchEvent(new Event("pointerdown", { bubbles: true }));
      button.dispatchEvent(new Event("pointerup", { bubbles: true }));
    }
    await settle();
    const snap = inputRoutingSnapshot() as { recent: Array<Record<string, unknown>>; sequence: number; limit: number; installed: boolean };
    expect(snap).toMatchObject({ installed: true, sequence: 70, limit: 60, native_correlation: "temporal_only" });
    expect(snap.recent).toHaveLength(60);
    expect(snap.recent[0]).toMatchObject({ sequence: 11, stage: "pointerdown", trusted: false, target_tag: "button", visibility: "visible" });
    const traced = entries().filter((e) => e.event === "input_dom_received");
    expect(traced).toHaveLength(70);
    expect(traced[0]).toMatchObject({ sequence: 1, gap_ms: null, conv_id: null, title: null });
    expect((traced[1]!.gap_ms as number) >= 0).toBe(true);
    remove();
    expect((inputRoutingSnapshot() as { installed: boolean }).installed).toBe(false);
  });
});

describe("the console capture", () => {
  beforeEach(() => resetConsoleCaptureForTests());

  it("keeps the last 1000 calls of the five levels and still logs each", () => {
    const logged: string[] = [];
    const target = Object.fromEntries(["log", "warn", "error", "info", "debug"].map((l) => [l, (...a: unknown[]) => void logged.push(`${l}:${a.length}`)])) as unknown as Console;
    installConsoleCapture(target, new EventTarget());
    const levels = ["log", "warn", "error", "info", "debug"] as const;
    for (let i = 0; i < 1001; i++) target[levels[i % 5]!](`n${i}`, i);
    const kept = consoleEntries();
    expect(kept).toHaveLength(1000);
    expect(kept[0]).toMatchObject({ level: "warn", args: ["n1", "1"] });
    expect(logged).toHaveLength(1001);
    expect(breadcrumbSnapshot().console.length).toBe(150);
  });

  it("writes a repeated object as [circular], and an argument that cannot be text still reaches the console", () => {
    const logged: unknown[][] = [];
    const target = { log: (...a: unknown[]) => void logged.push(a) } as unknown as Console;
    installConsoleCapture(target, new EventTarget());
    const shared = { a: 1 };
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    const hostile = {
      toJSON() {
        throw new Error("no");
      },
      toString() {
        throw new Error("no");
      },
    };
    target.log({ x: shared, y: shared }, loop, hostile, null, undefined, 12n, new Error("e"));
    expect(logged).toHaveLength(1);
    const args = consoleEntries()[0]!.args;
    expect(args.slice(0, 3)).toEqual(['{"x":{"a":1},"y":"[circular]"}', '{"self":"[circular]"}', "[unserializable]"]);
    expect(args.slice(3, 6)).toEqual(["null", "undefined", "12"]);
    expect(args[6]!.startsWith("Error: e\n")).toBe(true);
  });

  it("records uncaught errors and rejections", () => {
    const events = new EventTarget();
    installConsoleCapture({} as Console, events);
    events.dispatchEvent(new ErrorEvent("error", { message: "boom", error: new TypeError("boom") }));
    events.dispatchEvent(new ErrorEvent("error", { message: "m2", filename: "http://h/a.js", lineno: 3, colno: 4 }));
    events.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "non" }));
    const kept = consoleEntries();
    expect(kept[0]!.args[0]).toBe("[window.onerror] boom");
    expect(kept[0]!.args[1]).toBe("");
    expect(kept[0]!.args[2]!.startsWith("TypeError: boom")).toBe(true);
    expect(kept[1]!.args).toEqual(["[window.onerror] m2", "http://h/a.js:3:4", ""]);
    expect(kept[2]).toMatchObject({ level: "error", args: ["[unhandledrejection]", "non"] });
  });
});
