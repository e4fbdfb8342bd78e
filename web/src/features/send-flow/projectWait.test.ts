import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSendFlow } from "./sendFlow";
import { projectOpenTracker, waitForProjectBeforeCommand } from "./projectWait";
import { startTurnLock } from "./turnLock";
import type { SendStore } from "./ports";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("a command waits for the project that is opening", () => {
  const opening = () => {
    const target = new EventTarget();
    const tracker = projectOpenTracker(target);
    target.dispatchEvent(new CustomEvent("zentrova:open-project-path"));
    return { target, tracker, opened: () => target.dispatchEvent(new CustomEvent("zentrova:project-opened")) };
  };

  it("is ready once the open in flight ends, and frees the turn", async () => {
    const { tracker, opened } = opening();
    const store = { sendInFlight: false, turnLockGen: 0 };
    const waiting = waitForProjectBeforeCommand(store, tracker);
    expect(store.sendInFlight).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    opened();
    expect(await waiting).toBe("ready");
    expect(store.sendInFlight).toBe(false);
  });

  it("is not ready after 3 s", async () => {
    const { tracker } = opening();
    const waiting = waitForProjectBeforeCommand({ sendInFlight: false, turnLockGen: 0 }, tracker);
    await vi.advanceTimersByTimeAsync(2_999);
    let settled = false;
    void waiting.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await waiting).toBe("not_ready");
  });

  it("stops when another turn takes the lock meanwhile, which keeps its send in flight", async () => {
    const { tracker } = opening();
    const store = { sendInFlight: false, turnLockGen: 0 };
    const waiting = waitForProjectBeforeCommand(store, tracker);
    startTurnLock(store);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(await waiting).toBe("stopped");
    expect(store.sendInFlight).toBe(true);
  });

  const commandFlow = (tracker: ReturnType<typeof projectOpenTracker>) => {
    const store = { convId: "c", messages: [], inputText: "/revue", attachedImages: [], attachedDocs: [], chatState: "idle", sendInFlight: false, turnLockGen: 0, sweptToolIds: new Set(), composerHistory: [], pendingBashContext: [], availableModels: [] } as unknown as SendStore;
    const ran: string[] = [];
    const f = createSendFlow({
      store,
      getApiKey: () => "k",
      runners: { runSimpleChat: async () => void ran.push("simple"), runAgenticChat: async () => void ran.push("agent") },
      contextBuild: null,
      ports: { stopSpeech: () => {}, turnAttachments: undefined, projectLoad: tracker, parseSlashCommand: (t) => ({ name: t, args: "", forwardToLLM: true }) },
    });
    return { store, ran, f };
  };

  it("stops the send when its wait was taken over", async () => {
    const { tracker } = opening();
    const { store, ran, f } = commandFlow(tracker);
    const sending = f.sendMessage();
    startTurnLock(store);
    await vi.advanceTimersByTimeAsync(3_000);
    await sending;
    expect([ran, store.messages]).toEqual([[], []]);
  });

  it("runs a send that holds the tab since its press (its flow was loading) once the project is open", async () => {
    const { tracker, opened } = opening();
    const { store, ran, f } = commandFlow(tracker);
    const sending = f.sendMessage({}, startTurnLock(store));
    await vi.advanceTimersByTimeAsync(500);
    opened();
    await sending;
    expect([ran, store.sendInFlight]).toEqual([["simple"], false]);
  });
});
