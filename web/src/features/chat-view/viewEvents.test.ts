// The page's events a tab's view answers and its approval keys, on a plain event target.
import { describe, expect, it } from "vitest";
import type { TranscriptMessage } from "$features/chat";
import { PLAN_STEP_REVEAL_EVENT } from "./planStepReveal";
import { approvalKeydown, installViewEvents, type EventStore, type KeyStore, type ViewEventPorts } from "./viewEvents";

function rig(over: Partial<ViewEventPorts> = {}) {
  const target = new EventTarget();
  const calls: unknown[] = [];
  const store: EventStore = {
    convId: "c1",
    convTitle: "avant",
    convTitleSource: "auto",
    messages: [] as TranscriptMessage[],
    appendSystemMessage: (text) => void calls.push(`system ${text}`),
  };
  const stop = installViewEvents(target, {
    store,
    isActive: () => true,
    runMockStream: (detail) => void calls.push(["mock", detail]),
    exportConversation: async (convId) => `exporté ${convId}`,
    reveal: (id, turnKey) => (calls.push(["reveal", id, turnKey]), false),
    afterFrames: (fn) => fn(),
    ...over,
  });
  const fire = (name: string, detail?: unknown) => target.dispatchEvent(new CustomEvent(name, { detail }));
  return { store, calls, stop, fire };
}

describe("the view's page events", () => {
  it("takes a rename of its own conversation only", () => {
    const { store, fire } = rig();
    fire("zentrova:conv-renamed", { convId: "c2", title: "autre" });
    fire("zentrova:conv-renamed", { convId: "c1", title: 3 });
    expect(store.convTitle).toBe("avant");
    fire("zentrova:conv-renamed", { convId: "c1", title: "Nouveau" });
    expect([store.convTitle, store.convTitleSource]).toEqual(["Nouveau", null]);
    fire("zentrova:conv-renamed", { convId: "c1", title: "Manuel", source: "manual" });
    expect(store.convTitleSource).toBe("manual");
  });

  it("plays the mock stream and exports in the active tab only", async () => {
    const active = rig();
    active.fire("zentrova:mock-stream", { length: 10 });
    active.fire("zentrova:mock-stream");
    active.fire("zentrova:export-conversation");
    await new Promise((r) => setTimeout(r, 0));
    expect(active.calls).toEqual([["mock", { length: 10 }], ["mock", {}], "system exporté c1"]);
    const behind = rig({ isActive: () => false });
    behind.fire("zentrova:mock-stream", {});
    behind.fire("zentrova:export-conversation");
    await new Promise((r) => setTimeout(r, 0));
    expect(behind.calls).toEqual([]);
  });

  it("shows a failed export as an error message", async () => {
    const { store, fire } = rig({ exportConversation: () => Promise.reject(new Error("disque plein")) });
    fire("zentrova:export-conversation");
    await new Promise((r) => setTimeout(r, 0));
    expect(store.messages.map((m) => [m.type, m.content])).toEqual([["error", "disque plein"]]);
  });

  it("looks for a plan step's message again once its turn is drawn, not when the list is hidden", () => {
    const { calls, fire } = rig();
    fire(PLAN_STEP_REVEAL_EVENT, { messageId: 7, turnKey: 3 });
    expect(calls).toEqual([
      ["reveal", 7, 3],
      ["reveal", 7, undefined],
    ]);
    const hidden = rig({ reveal: (id) => (hidden.calls.push(id), null) });
    hidden.fire(PLAN_STEP_REVEAL_EVENT, { messageId: 7 });
    hidden.fire(PLAN_STEP_REVEAL_EVENT, {});
    expect(hidden.calls).toEqual([7]);
  });

  it("stops listening", () => {
    const { store, stop, fire } = rig();
    stop();
    fire("zentrova:conv-renamed", { convId: "c1", title: "Nouveau" });
    expect(store.convTitle).toBe("avant");
  });
});

describe("the approval keys", () => {
  const key = (k: string) => {
    const e = { key: k, shiftKey: false, ctrlKey: false, metaKey: false, defaultPrevented: false, isComposing: false, prevented: false, preventDefault: () => void (e.prevented = true) };
    return e;
  };
  const store = (over: Partial<KeyStore> = {}): KeyStore => ({
    showApiKeyDialog: false,
    pendingEscalation: null,
    pendingUserChoice: null,
    pendingApproval: { toolCall: { name: "bash" } },
    approvalFocusIdx: 0,
    ...over,
  });

  it("answers the approval in the active tab, and moves the focus on the arrows", () => {
    const answers: unknown[] = [];
    const s = store();
    const esc = key("Escape");
    approvalKeydown(esc, s, { active: true, consentShown: false }, (d) => void answers.push(d));
    expect([answers, esc.prevented]).toEqual([["reject"], true]);
    approvalKeydown(key("ArrowRight"), s, { active: true, consentShown: false }, () => {});
    expect(s.approvalFocusIdx).toBe(1);
  });

  it("leaves the key alone behind another tab, a dialog, a question or a consent", () => {
    const cases: [Partial<KeyStore>, { active: boolean; consentShown: boolean }][] = [
      [{}, { active: false, consentShown: false }],
      [{ showApiKeyDialog: true }, { active: true, consentShown: false }],
      [{ pendingUserChoice: {} }, { active: true, consentShown: false }],
      [{ pendingEscalation: {} }, { active: true, consentShown: false }],
      [{}, { active: true, consentShown: true }],
      [{ pendingApproval: null }, { active: true, consentShown: false }],
    ];
    for (const [over, at] of cases) {
      const e = key("Escape");
      const answers: unknown[] = [];
      approvalKeydown(e, store(over), at, (d) => void answers.push(d));
      expect([answers, e.prevented]).toEqual([[], false]);
    }
  });
});
