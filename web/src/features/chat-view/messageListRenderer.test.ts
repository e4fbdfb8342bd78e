// @vitest-environment jsdom
// A conversation shown before the Markdown renderer's chunk has come: its messages wait for it
// (a loading line in their place) instead of showing unformatted, then draw formatted.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { markdownReady, markdownRenderer } from "$features/markdown";
import type { TranscriptMessage } from "$features/chat";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import MessageList from "./MessageList.svelte";

class NoopObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let app: ReturnType<typeof mount> | undefined;
let shell: FakeShell;
beforeEach(() => {
  vi.stubGlobal("localStorage", new MemoryStorage());
  vi.stubGlobal("IntersectionObserver", NoopObserver);
  vi.stubGlobal("ResizeObserver", NoopObserver);
  shell = installFakeShell({});
});
afterEach(() => {
  if (app) unmount(app);
  shell.uninstall();
  vi.unstubAllGlobals();
});

it("draws the messages of a restored conversation only once the renderer is there", async () => {
  expect(markdownReady()).toBe(false);
  const store = new ChatStore({ fresh: true });
  store.messages = [
    { id: 1, type: "user", content: "ma question", receivedAt: 0 },
    { id: 2, type: "assistant", content: "une réponse **formatée**", receivedAt: 0 },
  ] as TranscriptMessage[];
  app = mount(MessageList, { target: document.body, context: new Map([["chatStore", store]]) });
  flushSync();
  const list = document.querySelector(".message-list")!;
  expect(list.textContent).not.toContain("ma question");
  expect(list.textContent).not.toContain("**formatée**");
  expect(list.querySelector('[role="status"]')?.textContent).toBe("Chargement : Mise en forme…");

  await markdownRenderer.load();
  await vi.waitFor(() => expect(list.querySelector(".row-assistant strong")?.textContent).toBe("formatée"));
  expect(list.textContent).toContain("ma question");
  expect(list.querySelector('[role="status"]')).toBeNull();
});
