// @vitest-environment happy-dom
// Opening a conversation from the history list with the real window registry, across two
// simulated windows sharing one local storage.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { findLiveWindowOwningConversation, focusChatWindow, removeWindowRegistryEntry, resetWindowLabelForTests, setWindowConversation } from "$lib/multiWindow";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import { createConversationLifecycle, type LifecycleTabs } from "./lifecycle";

let storage: MemoryStorage;
let shell: FakeShell;
let open: Set<string>;
let focusFails = false;

function asWindow(label: string): void {
  shell?.uninstall();
  resetWindowLabelForTests();
  (window as unknown as { __ZV_IPC__: unknown }).__ZV_IPC__ = { key: "k", label };
  shell = installFakeShell(
    {
      list_chat_windows: () => [...open].map((l) => ({ label: l, title: "", focused: l === label })),
      focus_chat_window: ({ label: target }: { label: string }) => {
        if (focusFails || !open.has(target)) throw `no webview window with label '${target}'`;
        return null;
      },
      tts_stop: () => null,
    },
    label,
  );
}

const tabs = { persistSession: () => {} } as unknown as LifecycleTabs;

function viewIn(label: string) {
  asWindow(label);
  const store = new ChatStore({ fresh: true });
  store.showHistory = true;
  const lifecycle = createConversationLifecycle({
    store,
    tabs,
    windows: { ownerOf: findLiveWindowOwningConversation, focus: focusChatWindow, purge: (l) => removeWindowRegistryEntry(l) },
  });
  return { store, lifecycle };
}

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
  open = new Set(["main", "conv-2"]);
  focusFails = false;
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("history opening across windows", () => {
  it("a conversation shown in another window brings that window forward", async () => {
    asWindow("conv-2");
    setWindowConversation("c-shared");
    const { store, lifecycle } = viewIn("main");
    await lifecycle.loadConversationFromHistory("c-shared");
    expect(shell.callsOf("focus_chat_window").map((c) => c.args)).toEqual([{ label: "conv-2" }]);
    expect(store.showHistory).toBe(false);
    expect(shell.callsOf("conv_load_one")).toEqual([]);
  });

  it("with one window every conversation loads here: the own entry is never an owner", async () => {
    open = new Set(["main"]);
    const { lifecycle } = viewIn("main");
    setWindowConversation("c-mine");
    await lifecycle.loadConversationFromHistory("c-other");
    expect(shell.callsOf("focus_chat_window")).toEqual([]);
    expect(shell.callsOf("conv_load_one")).toHaveLength(1);
  });

  it("a closed window's entry is cleaned and the conversation loads here", async () => {
    asWindow("conv-5");
    setWindowConversation("c-left");
    const { lifecycle } = viewIn("main");
    await lifecycle.loadConversationFromHistory("c-left");
    expect(shell.callsOf("focus_chat_window")).toEqual([]);
    expect(storage.getItem("zentrova.window.conv-5.convId")).toBeNull();
    // Loaded here: this window reads the conversation.
    expect(shell.callsOf("conv_load_one")).toHaveLength(1);
  });

  it("a failed focus purges the entry and loads here", async () => {
    asWindow("conv-2");
    setWindowConversation("c-stuck");
    focusFails = true;
    const { lifecycle } = viewIn("main");
    await lifecycle.loadConversationFromHistory("c-stuck");
    expect(shell.callsOf("focus_chat_window")).toHaveLength(1);
    expect(storage.getItem("zentrova.window.conv-2.convId")).toBeNull();
    expect(shell.callsOf("conv_load_one")).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith("[multi-window] focus failed, purge stale entry + load locally:", expect.anything());
  });
});
