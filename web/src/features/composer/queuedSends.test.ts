import { describe, expect, it } from "vitest";
import { newQueuedSendId, pauseQueueOnStop, queueComposerSend, recallLastQueuedSend, removeQueuedSend, restoreQueuedSend, takeIdleWork, type IdleWorkStore } from "./queuedSends";

const store = (over: Partial<IdleWorkStore> = {}): IdleWorkStore => ({
  handoverState: "none",
  autoHandoffBootstrapActive: false,
  handoverValidationStatus: "idle",
  autoContextHandoverStatus: "idle",
  pendingAutoHandoffText: null,
  inputText: "",
  attachedImages: [],
  attachedDocs: [],
  queuedSends: [],
  queuedSendsPaused: false,
  chatState: "streaming",
  sendInFlight: true,
  ...over,
});

describe("the tab's queue of messages typed during a turn", () => {
  it("takes the composer's text and images and empties it; a blank composer queues nothing", () => {
    const s = store({ inputText: "  ensuite  ", attachedImages: [{ data: "A", media_type: "image/png" }], attachedDocs: [{}] });
    expect(queueComposerSend(s)).toBe(true);
    expect(s.queuedSends).toEqual([{ id: expect.any(String), text: "ensuite", images: [{ data: "A", media_type: "image/png" }] }]);
    expect([s.inputText, s.attachedImages, s.attachedDocs]).toEqual(["", [], []]);
    expect(queueComposerSend(s)).toBe(false);
    expect(s.queuedSends).toHaveLength(1);
  });

  it.each([
    ["streaming", { chatState: "streaming" }],
    ["a send in flight", { chatState: "idle", sendInFlight: true }],
    ["paused", { chatState: "idle", sendInFlight: false, queuedSendsPaused: true }],
  ])("waits while %s", (_name, over) => {
    const s = store({ ...over, queuedSends: [{ id: "1", text: "a", images: [] }] });
    expect(takeIdleWork(s)).toEqual({ kind: "none" });
    expect(s.queuedSends).toHaveLength(1);
  });

  it("gives the first message once the chat is free, one at a time", () => {
    const s = store({ chatState: "idle", sendInFlight: false, queuedSends: [{ id: "1", text: "a", images: [] }, { id: "2", text: "b", images: [] }] });
    expect(takeIdleWork(s)).toMatchObject({ kind: "send", item: { text: "a" } });
    expect(s.queuedSends.map((q) => q.id)).toEqual(["2"]);
  });

  it.each([
    ["a forced handover", {}, { forced: true, requestText: null }, { kind: "force_handover" }],
    ["an evaluation", {}, { forced: false, requestText: "Contexte" }, { kind: "evaluate_handover", requestText: "Contexte" }],
    ["armed work in a closed source", { handoverState: "done" }, { forced: true, requestText: null }, { kind: "discard_handover" }],
    ["armed work in a target in bootstrap", { autoHandoffBootstrapActive: true }, { forced: false, requestText: "x" }, { kind: "discard_handover" }],
    ["a target whose plan is not validated", { autoHandoffBootstrapActive: true, handoverValidationStatus: "planning" }, null, { kind: "none" }],
    ["a queued /ke-handover while scheduled", { autoContextHandoverStatus: "scheduled", queuedSends: [{ id: "h", text: "/ke-handover", images: [] }] }, null, { kind: "move_queue_to_target" }],
  ])("dispatches %s", (_name, over, armed, expected) => {
    const s = store({ chatState: "idle", sendInFlight: false, queuedSends: [{ id: "1", text: "a", images: [] }], ...over } as Partial<IdleWorkStore>);
    expect(takeIdleWork(s, armed)).toEqual(expected);
  });

  it("a user's stop pauses the queue and puts its first message back in the composer", () => {
    const s = store({ queuedSends: [{ id: "1", text: "a", images: [{ data: "A", media_type: "image/png" }] }, { id: "2", text: "b", images: [] }] });
    pauseQueueOnStop(s);
    expect([s.queuedSendsPaused, s.inputText, s.attachedImages.length, s.queuedSends.map((q) => q.id)]).toEqual([true, "a", 1, ["2"]]);
    const empty = store();
    pauseQueueOnStop(empty);
    expect(empty.queuedSendsPaused).toBe(false);
  });
});

describe("queued ids, recall and restore", () => {
  it("makes ids of the milliseconds, a dash and six base-36 characters", () => {
    expect(newQueuedSendId(1_700_000_000_123, () => 0.999)).toBe("1700000000123-zzzzzz");
    expect(newQueuedSendId()).toMatch(/^\d{13}-[0-9a-z]{6}$/);
  });

  it("recalls the last queued item into the field", () => {
    const s = store({ queuedSends: [{ id: "1", text: "a", images: [] }, { id: "2", text: "b", images: [{ media_type: "image/png", data: "X" }] }] });
    expect(recallLastQueuedSend(s)?.id).toBe("2");
    expect([s.inputText, s.attachedImages.length, s.queuedSends.map((q) => q.id)]).toEqual(["b", 1, ["1"]]);
    expect(recallLastQueuedSend(store())).toBeNull();
  });

  it("puts a draft in the restored item's place, and removes an item by its trash button", () => {
    const s = store({ inputText: "brouillon", queuedSends: [{ id: "1", text: "a", images: [] }, { id: "2", text: "b", images: [] }, { id: "3", text: "c", images: [] }] });
    restoreQueuedSend(s, "2");
    expect(s.inputText).toBe("b");
    expect(s.queuedSends.map((q) => q.text)).toEqual(["a", "brouillon", "c"]);
    expect(s.queuedSends[1]!.id).toMatch(/^\d+-[0-9a-z]{6}$/);
    const empty = store({ queuedSends: [{ id: "1", text: "a", images: [] }] });
    restoreQueuedSend(empty, "1");
    expect(empty.queuedSends).toEqual([]);
    removeQueuedSend(s, "1");
    expect(s.queuedSends.map((q) => q.text)).toEqual(["brouillon", "c"]);
  });
});
