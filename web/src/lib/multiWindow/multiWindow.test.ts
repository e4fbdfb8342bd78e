import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import {
  clearWindowConversation,
  currentWindowLabel,
  findLiveWindowOwningConversation,
  findWindowOwningConversation,
  listChatWindows,
  openNewChatWindow,
  focusChatWindow,
  removeWindowRegistryEntry,
  resetWindowLabelForTests,
  setWindowConversation,
  showInOwningWindow,
} from "./index";

// One local storage shared by every window of the profile; each "window" is the module seen
// under another label.
let storage: MemoryStorage;
let shell: FakeShell;
let open: Set<string>;

function asWindow(label: string): void {
  shell?.uninstall();
  resetWindowLabelForTests();
  // The windowed host injects the window's label into each page.
  vi.stubGlobal("window", { __ZV_IPC__: { key: "k", label } });
  shell = installFakeShell(
    {
      list_chat_windows: () => [...open].map((l) => ({ label: l, title: `t ${l}`, focused: l === label })),
      focus_chat_window: ({ label: target }: { label: string }) => {
        if (!open.has(target)) throw `no webview window with label '${target}'`;
        return null;
      },
      open_new_chat_window: () => "conv-2",
    },
    label,
  );
}

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
  open = new Set(["main", "conv-2"]);
  asWindow("main");
});
afterEach(() => {
  shell.uninstall();
  vi.unstubAllGlobals();
});

describe("window registry", () => {
  it("writes, replaces and removes this window's entry under its own key", () => {
    expect(currentWindowLabel()).toBe("main");
    setWindowConversation("c1");
    expect(storage.getItem("zentrova.window.main.convId")).toBe("c1");
    setWindowConversation("c2");
    expect(storage.getItem("zentrova.window.main.convId")).toBe("c2");
    setWindowConversation("");
    expect(storage.getItem("zentrova.window.main.convId")).toBeNull();
    setWindowConversation("c3");
    clearWindowConversation();
    expect(storage.length).toBe(0);
  });

  it("never answers the own window and ignores keys that are not entries", () => {
    setWindowConversation("c1");
    storage.setItem("zentrova.window.conv-3", "c1");
    storage.setItem("other.conv-4.convId", "c1");
    expect(findWindowOwningConversation("c1")).toBeNull();
    asWindow("conv-2");
    expect(findWindowOwningConversation("c1")).toBe("main");
    expect(findWindowOwningConversation("nope")).toBeNull();
  });

  it("a closed window's entry is pruned by the next live lookup and does not redirect", async () => {
    storage.setItem("zentrova.window.conv-7.convId", "c-old");
    storage.setItem("zentrova.window.conv-2.convId", "c-live");
    expect(findWindowOwningConversation("c-old")).toBe("conv-7");
    expect(await findLiveWindowOwningConversation("c-old")).toBeNull();
    expect(storage.getItem("zentrova.window.conv-7.convId")).toBeNull();
    expect(await findLiveWindowOwningConversation("c-live")).toBe("conv-2");
  });

  it("falls back to the raw registry when the windows cannot be listed", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    storage.setItem("zentrova.window.conv-7.convId", "c-old");
    shell.on("list_chat_windows", () => {
      throw "affichage indisponible (hôte sans écran)";
    });
    expect(await findLiveWindowOwningConversation("c-old")).toBe("conv-7");
    expect(storage.getItem("zentrova.window.conv-7.convId")).toBe("c-old");
    expect(warn).toHaveBeenCalledWith("[multi-window] list windows failed, falling back to raw registry:", expect.anything());
  });

  it("answers main when the label cannot be read", () => {
    vi.stubGlobal("window", undefined);
    resetWindowLabelForTests();
    expect(currentWindowLabel()).toBe("main");
  });

  it("storage errors are swallowed", () => {
    vi.stubGlobal("localStorage", {
      setItem: () => {
        throw new Error("quota");
      },
      removeItem: () => {
        throw new Error("denied");
      },
      get length(): number {
        throw new Error("denied");
      },
    });
    expect(() => setWindowConversation("c1")).not.toThrow();
    expect(() => clearWindowConversation()).not.toThrow();
    expect(findWindowOwningConversation("c1")).toBeNull();
  });

  it("wraps the window commands", async () => {
    expect(await openNewChatWindow()).toBe("conv-2");
    expect((await listChatWindows()).map((w) => w.label)).toEqual(["main", "conv-2"]);
    await focusChatWindow("conv-2");
    expect(shell.callsOf("focus_chat_window")[0]!.args).toEqual({ label: "conv-2" });
  });
});


describe("routing a conversation to the window that shows it", () => {
  const gone = new Error("no webview window with label 'conv-4'");
  const cases: Array<{ name: string; owner: () => Promise<string | null>; focus: () => Promise<void>; routed: boolean; purged: string[]; warning: string }> = [
    { name: "no owner", owner: async () => null, focus: async () => {}, routed: false, purged: [], warning: "" },
    { name: "an open owner", owner: async () => "conv-4", focus: async () => {}, routed: true, purged: [], warning: "" },
    { name: "an owner that cannot be focused", owner: async () => "conv-4", focus: () => Promise.reject(gone), routed: false, purged: ["conv-4"], warning: "[multi-window] focus failed, purge stale entry + load locally:" },
    { name: "an owner that cannot be resolved", owner: () => Promise.reject(new Error("x")), focus: async () => {}, routed: false, purged: [], warning: "[multi-window] owner resolution failed, load locally:" },
  ];
  it.each(cases)("with $name", async ({ owner, focus, routed, purged, warning }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const purge = vi.fn();
    const onOwner = vi.fn();
    expect(await showInOwningWindow("conv_a", onOwner, { ownerOf: owner, focus, purge })).toBe(routed);
    expect(purge.mock.calls.map((c) => c[0])).toEqual(purged);
    expect(onOwner).toHaveBeenCalledTimes((await owner().catch(() => null)) ? 1 : 0);
    const routingWarnings = warn.mock.calls.map((c) => String(c[0])).filter((w) => / (failed), (purge|load)/.test(w));
    expect(routingWarnings).toEqual(warning ? [warning] : []);
    warn.mockRestore();
  });
});
