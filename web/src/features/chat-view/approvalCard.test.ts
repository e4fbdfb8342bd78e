// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { requestModelUserChoice, requestSandboxEscalation, requestToolApproval, requestToolUserChoice, SECOND_FINAL_CHECKLIST_TEXT } from "./approvalCard";
import type { ChatStore } from "./chatStore.svelte";

const fakeStore = () =>
  ({ convId: "conv-1", chatState: "streaming", pendingApproval: null, pendingEscalation: null, pendingUserChoice: null }) as unknown as ChatStore & Record<string, any>;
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
    expect(await requestModelUserChoice(store, call("t-2", { question: "Livrer ?", gate: { final_checklist: true } }))).toEqual({ invalid_call: SECOND_FINAL_CHECKLIST_TEXT });
    expect(store.pendingUserChoice).toBe(open);
    expect(store.chatState).toBe("awaiting_user");
    open.resolve({ kind: "answered", answer: "Oui" });
    expect(await first).toEqual({ answer: "Oui" });
  });

  it.each([
    ["another question replaces a waiting one", "pendingUserChoice", (s: any) => requestToolUserChoice(s, call("q-1", { question: "A ?" })), (s: any) => requestToolUserChoice(s, call("q-2", { question: "B ?" })), { answer: "" }],
    ["a second approval refuses the first", "pendingApproval", (s: any) => requestToolApproval(s, call("a-1")), (s: any) => requestToolApproval(s, call("a-2")), "reject"],
  ])("%s", async (_name, field, ask, askAgain, refused) => {
    const store = fakeStore();
    const first = ask(store);
    void askAgain(store);
    expect(await first).toEqual(refused);
    expect((store as any)[field].toolCall.id).toMatch(/-2$/);
  });
});
