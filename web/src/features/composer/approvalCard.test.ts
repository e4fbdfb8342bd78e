// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { requestModelUserChoice, requestSandboxEscalation, requestToolApproval, requestToolUserChoice, SECOND_FINAL_CHECKLIST_TEXT } from "./approvalCard";
import { ChatStore as RealChatStore, type ChatStore } from "$features/chat-store/chatStore.svelte";
import { createGatePipeline, OPTIONS_REQUIRED_TEXT } from "$features/fix-gates";
import { createConversationLifecycle } from "$features/tabs/lifecycle";
import { releasePendingCards } from "$features/agent-loop";

const fakeStore = () =>
  ({ convId: "conv-1", chatState: "streaming", turnLockGen: 0, pendingApproval: null, pendingEscalation: null, pendingUserChoice: null }) as unknown as ChatStore & Record<string, any>;
const call = (id: string, input: Record<string, unknown> = {}) => ({ id, name: "ask_user", input }) as any;

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell({ append_park_event: () => null });
});
afterEach(() => shell.uninstall());

const parkEvents = () => shell.callsOf("append_park_event").map((c) => (c.args as any).entry).filter((e) => e.event === "sandbox_escalation");

describe("the requests the chat waits on", () => {
  it("records an escalation when offered and when answered", async () => {
    const store = fakeStore();
    const asked = requestSandboxEscalation(store, call("t-1"), { kind: "network" } as any);
    expect(store.chatState).toBe("awaiting_user");
    store.pendingEscalation!.resolve(true);
    expect(await asked).toBe(true);
    expect(store.chatState).toBe("streaming");
    expect(parkEvents().map(({ phase, conv_id, tool_call_id, blocked_kind, allow }) => ({ phase, conv_id, tool_call_id, blocked_kind, allow }))).toEqual([
      { phase: "offered", conv_id: "conv-1", tool_call_id: "t-1", blocked_kind: "network", allow: undefined },
      { phase: "answered", conv_id: "conv-1", tool_call_id: "t-1", blocked_kind: undefined, allow: true },
    ]);
  });

  it("refuses a second final checklist while the app's own one waits, and leaves it on screen", async () => {
    const store = fakeStore();
    const first = requestToolUserChoice(store, call("kefix-final-gate-ab12cd34", { question: "Livrer ?", gate: { final_checklist: true } }));
    const open = store.pendingUserChoice as { resolve: (a: unknown) => void };
    const gates = { requestUserChoice: vi.fn() };
    expect(await requestModelUserChoice(store, call("t-2", { question: "Livrer ?", gate: { final_checklist: true } }), gates)).toEqual({ invalid_call: SECOND_FINAL_CHECKLIST_TEXT });
    expect(gates.requestUserChoice).not.toHaveBeenCalled();
    expect(store.pendingUserChoice).toBe(open);
    expect(store.chatState).toBe("awaiting_user");
    open.resolve({ kind: "answered", answer: "Oui" });
    expect(await first).toEqual({ answer: "Oui" });
  });

  it("answers a question replaced by another one as skipped", async () => {
    const store: any = fakeStore();
    const first = requestToolUserChoice(store, call("q-1", { question: "A ?" }));
    void requestToolUserChoice(store, call("q-2", { question: "B ?" }));
    expect(await first).toEqual({ answer: "" });
    expect(store.pendingUserChoice.toolCall.id).toBe("q-2");
  });

  const asks = [
    ["approval", "pendingApproval", (s: any, id: string) => requestToolApproval(s, call(id)), "allow_once", "reject"],
    ["escalation", "pendingEscalation", (s: any, id: string) => requestSandboxEscalation(s, call(id), { kind: "network" } as any), true, false],
  ] as const;

  it.each(asks)("shows a second %s only once the user answered the first, each with its own answer", async (_kind, field, ask, yes, no) => {
    const store: any = fakeStore();
    const settled: string[] = [];
    const first = ask(store, "a-1").then((a) => (settled.push("a-1"), a));
    const second = ask(store, "a-2").then((a) => (settled.push("a-2"), a));
    await Promise.resolve();
    expect(store[field].toolCall.id).toBe("a-1");
    expect(settled).toEqual([]);
    store[field].resolve(yes);
    expect(await first).toBe(yes);
    await vi.waitFor(() => expect(store[field]?.toolCall.id).toBe("a-2"));
    expect(store.chatState).toBe("awaiting_user");
    store[field].resolve(no);
    expect(await second).toBe(no);
    expect(store[field]).toBeNull();
    expect(store.chatState).toBe("streaming");
  });

  it.each(asks)("refuses a waiting %s when a stop closes the open one, and leaves no card behind", async (_kind, field, ask, _yes, no) => {
    const store: any = fakeStore();
    const first = ask(store, "a-1");
    const second = ask(store, "a-2");
    // As the stop does: open cards refused and cleared, then a new turn generation.
    store[field].resolve(no);
    store[field] = null;
    store.turnLockGen += 1;
    expect(await first).toBe(no);
    expect(await second).toBe(no);
    expect(store[field]).toBeNull();
    // The next turn's request is shown at once.
    void ask(store, "a-3");
    expect(store[field].toolCall.id).toBe("a-3");
  });

  it.each(asks)("ends a waiting %s with its turn when a stream error releases the open one", async (_kind, field, ask, yes, no) => {
    const store: any = fakeStore();
    const first = ask(store, "a-1");
    const second = ask(store, "a-2");
    // The error's end of turn: the open card refused and cleared, the turn generation unchanged.
    releasePendingCards(store);
    expect(await first).toBe(no);
    expect(await second).toBe(no);
    await new Promise((r) => setTimeout(r, 0));
    expect(store[field]).toBeNull();
    expect(store.turnLockGen).toBe(0);
    // The next turn's requests still queue and show one after another.
    const third = ask(store, "a-3");
    const fourth = ask(store, "a-4");
    store[field].resolve(yes);
    expect(await third).toBe(yes);
    await vi.waitFor(() => expect(store[field]?.toolCall.id).toBe("a-4"));
    store[field].resolve(yes);
    expect(await fourth).toBe(yes);
  });

  it("leaves the state alone after a wait asked while the chat was not streaming", async () => {
    const store = fakeStore();
    store.chatState = "idle";
    const asked = requestToolApproval(store, call("a-1"));
    store.chatState = "awaiting_user";
    store.pendingApproval!.resolve("allow_once");
    expect(await asked).toBe("allow_once");
    expect(store.chatState).toBe("awaiting_user");
  });

  describe("through the repair gates, as the chat view asks", () => {
    const setup = () => {
      const store = new RealChatStore({ fresh: true });
      store.chatState = "streaming";
      const gates = createGatePipeline({
        store,
        ask: (c) => requestToolUserChoice(store, c),
        apiKey: () => null,
        makerBase: () => "http://maker",
        skills: () => [],
        stop: vi.fn(),
        sessionStateUpdate: async () => undefined,
      });
      return { store, ask: (c: any) => requestModelUserChoice(store, c, gates) };
    };

    it("refuses a free question without its options and shows no card", async () => {
      const t = setup();
      expect(await t.ask(call("q-1", { question: "Lequel ?" }))).toEqual({ invalid_call: OPTIONS_REQUIRED_TEXT });
      expect([t.store.pendingUserChoice, t.store.chatState]).toEqual([null, "streaming"]);
    });

    it("waits for the user on the card, then streams on with the answer", async () => {
      const t = setup();
      const asked = t.ask(call("q-1", { question: "Lequel ?", options: [{ label: "A" }, { label: "B" }] }));
      await vi.waitFor(() => expect(t.store.pendingUserChoice).not.toBeNull());
      expect(t.store.chatState).toBe("awaiting_user");
      (t.store.pendingUserChoice as any).resolve({ kind: "answered", answer: "B" });
      expect(await asked).toEqual({ answer: "B" });
      expect([t.store.pendingUserChoice, t.store.chatState]).toEqual([null, "streaming"]);
    });
  });

  it("answers each kind of wait when the user stops the turn", async () => {
    const store = new RealChatStore({ fresh: true });
    store.chatState = "streaming";
    store.abortController = new AbortController();
    const lifecycle = createConversationLifecycle({ store, tabs: { getStore: () => null, getStoreByConvId: () => null, persistSession: () => {} } as any });
    const approval = requestToolApproval(store, call("a-1"));
    const escalation = requestSandboxEscalation(store, call("e-1"), { kind: "network" } as any);
    const choice = requestToolUserChoice(store, call("q-1", { question: "?", options: ["A", "B"] }));
    lifecycle.stopGeneration();
    expect(await Promise.all([approval, escalation, choice])).toEqual(["reject", false, { answer: "" }]);
    expect([store.pendingApproval, store.pendingEscalation, store.pendingUserChoice]).toEqual([null, null, null]);
  });
});
