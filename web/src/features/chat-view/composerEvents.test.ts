import { describe, expect, it } from "vitest";
import type { SendOptions } from "$features/send-flow";
import { wireComposerEvents, type ComposerEventStore } from "./composerEvents";

function setup(send: (options?: SendOptions, store?: ComposerEventStore) => Promise<void>) {
  const target = new EventTarget();
  const store: ComposerEventStore = {
    convId: "c1",
    convTitle: "",
    convTitleSource: null,
    inputText: "",
    chatState: "idle",
    pendingUserChoice: null,
    pendingKeFixText: null,
    pendingAutoHandoffText: null,
    handoverValidationStatus: "idle",
    welcomeMissionPending: false,
  };
  const fired: string[] = [];
  const off = wireComposerEvents({
    store,
    tabId: () => "t1",
    isActive: () => true,
    focus: () => {},
    setField: (t) => (store.inputText = t),
    send: (options) => send(options, store),
    newConversation: () => {},
    markUserTurn: () => {},
    dispatch: (event) => void fired.push(event),
    target,
  });
  const missionSend = (text: string) => {
    const detail = { text, handled: false };
    target.dispatchEvent(new CustomEvent("zentrova:welcome-send", { detail }));
    return detail;
  };
  return { store, fired, off, missionSend };
}

describe("a welcome mission sent by the composer", () => {
  it("is pending while its turn runs and ends without an abort", async () => {
    let seenPending = false;
    let origin: string | undefined;
    let finish!: () => void;
    const { store, fired, missionSend } = setup((options, s) => {
      seenPending = s!.welcomeMissionPending;
      origin = options?.origin;
      options?.onUserAppended?.(1);
      return new Promise<void>((resolve) => (finish = resolve));
    });
    expect(missionSend("Propose-moi des idées").handled).toBe(true);
    expect(seenPending).toBe(true);
    expect(origin).toBe("welcome_mission");
    finish();
    await new Promise((r) => setTimeout(r, 0));
    expect(store.welcomeMissionPending).toBe(false);
    expect(fired).toEqual([]);
  });

  it("a send that never added the message aborts the mission", async () => {
    const { store, fired, missionSend } = setup(async () => {});
    missionSend("/checkout");
    await new Promise((r) => setTimeout(r, 0));
    expect(fired).toEqual(["zentrova:welcome-turn-aborted"]);
    expect(store.welcomeMissionPending).toBe(false);
  });
});
