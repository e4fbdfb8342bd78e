import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import { createSendMessage } from "./sendMessage";

// The flow's chunk as the page sees it when the file is gone from the server.
vi.mock("../send-flow/sendChunk", () => {
  throw new Error("Failed to fetch dynamically imported module");
});

let shell: FakeShell;
beforeEach(() => void (shell = installFakeShell({ append_park_event: () => null })));
afterEach(() => shell.uninstall());

it("keeps the typed text and says why when the send flow cannot load, at every send it cannot load", async () => {
  const store = new ChatStore();
  const ran: string[] = [];
  const runners = { runSimpleChat: async () => void ran.push("chat"), runAgenticChat: async () => void ran.push("agent") };
  const view = createSendMessage({ store, runners, getApiKey: () => "k", contextBuild: null });
  store.inputText = "bonjour";
  await view.sendMessage();
  await view.sendMessage();

  expect(store.inputText).toBe("bonjour");
  expect([store.chatState, store.sendInFlight]).toEqual(["idle", false]);
  expect(ran).toEqual([]);
  const errors = store.messages.filter((m) => m.type === "error").map((m) => m.content);
  expect(errors).toHaveLength(2);
  expect(errors[0]).toMatch(/^Envoi : chargement impossible — /);
  await expect(view.replayParkedSend()).resolves.toBeUndefined();
});

it("puts a queued message whose flow cannot load back at the head of the queue, paused", async () => {
  const store = new ChatStore();
  const view = createSendMessage({ store, runners: { runSimpleChat: async () => {}, runAgenticChat: async () => {} }, getApiKey: () => "k", contextBuild: null });
  store.queuedSends = [{ id: "q2", text: "ensuite", images: [] }];
  await view.sendMessage({ queuedPayload: { text: "d'abord", images: [] }, origin: "queued_send" });

  expect(store.queuedSends.map((q) => q.text)).toEqual(["d'abord", "ensuite"]);
  expect([store.queuedSendsPaused, store.sendInFlight]).toEqual([true, false]);
  expect(store.messages.filter((m) => m.type === "error")).toHaveLength(1);
});
