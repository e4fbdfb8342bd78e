// What an idle tab runs next and the actions its system messages carry, with the handover and
// the send stood in for.
import { describe, expect, it } from "vitest";
import { createSystemMessage, type TranscriptMessage } from "$features/chat";
import { FORCED_FAILURE_PREFIX, HANDOVER_EVAL_ORIGIN, HANDOVER_EVAL_TEXT, LOST_REMINDER_TEXT, type HandoverResult } from "$features/agent-guards";
import { CONTEXT_HANDOFF_ACTION } from "$features/tabs";
import { runIdleWork, runSystemAction, successorConvId, type IdleStore, type IdleWorkPorts } from "./idleWork";

function rig(over: { handover?: HandoverResult | Error; reply?: Partial<TranscriptMessage>[] } = {}) {
  const calls: unknown[] = [];
  const store: IdleStore = {
    convId: "c1",
    messages: [],
    queuedSends: [
      { id: "q1", text: "suite", images: [] },
      { id: "q2", text: " /ke-handover ", images: [] },
    ],
    pendingHandoffQueuedSends: [],
    autoContextHandoverStatus: "scheduled",
    appendSystemMessage: (text) => void store.messages.push(createSystemMessage(text)),
  };
  const handover = async (kind: string, convId: string) => {
    calls.push(`${kind} ${convId}`);
    if (over.handover instanceof Error) throw over.handover;
    return over.handover ?? { ok: true as const, summary: "" };
  };
  const ports: IdleWorkPorts = {
    store,
    triggers: { takeArmedWork: () => void calls.push("take"), forgetDecision: () => void calls.push("forget") },
    startHandover: (id) => handover("forced", id),
    startHandoverFromView: (id) => handover("view", id),
    sendMessage: async (options) => {
      calls.push(options);
      for (const m of over.reply ?? []) store.messages.push({ id: 0, content: "", ...m } as TranscriptMessage);
    },
  };
  return { store, ports, calls };
}

describe("the idle tab's work", () => {
  it("starts a forced handover, and says why when it fails", async () => {
    const ok = rig();
    await runIdleWork({ kind: "force_handover" }, ok.ports);
    expect(ok.calls).toEqual(["take", "forced c1"]);
    expect(ok.store.messages).toEqual([]);
    for (const failure of [{ ok: false as const, error: "cible absente" }, new Error("cible absente")]) {
      const failed = rig({ handover: failure });
      await runIdleWork({ kind: "force_handover" }, failed.ports);
      expect(failed.store.autoContextHandoverStatus).toBe("idle");
      expect(failed.store.messages.map((m) => m.content)).toEqual([FORCED_FAILURE_PREFIX + "cible absente"]);
    }
  });

  it("asks the model to judge the handover, and forgets the decision when only an error came back", async () => {
    const answered = rig({ reply: [{ type: "assistant", content: "oui" }] });
    await runIdleWork({ kind: "evaluate_handover", requestText: "Contexte : 81 %" }, answered.ports);
    expect(answered.calls).toEqual(["take", { syntheticText: HANDOVER_EVAL_TEXT, syntheticSystemPrefix: "Contexte : 81 %", origin: HANDOVER_EVAL_ORIGIN }]);
    expect(answered.store.autoContextHandoverStatus).toBe("scheduled");
    const lost = rig({ reply: [{ type: "error", content: "réseau" }] });
    await runIdleWork({ kind: "evaluate_handover", requestText: "" }, lost.ports);
    expect(lost.calls).toContain("forget");
    expect(lost.store.autoContextHandoverStatus).toBe("idle");
    expect(lost.store.messages.at(-1)!.content).toBe(LOST_REMINDER_TEXT);
  });

  it("moves the queue but the handover command to the target, and gives it back when the handover fails", async () => {
    const moved = rig();
    await runIdleWork({ kind: "move_queue_to_target" }, moved.ports);
    expect(moved.store.queuedSends).toEqual([]);
    expect(moved.store.pendingHandoffQueuedSends).toEqual([{ id: "q1", text: "suite", images: [] }]);
    const failed = rig({ handover: { ok: false, error: "x" } });
    await runIdleWork({ kind: "move_queue_to_target" }, failed.ports);
    expect(failed.store.queuedSends.map((q) => q.id)).toEqual(["q1"]);
    expect(failed.store.pendingHandoffQueuedSends).toEqual([]);
  });

  it("sends the next queued message with its images, keeping the dictation", async () => {
    const r = rig();
    await runIdleWork({ kind: "send", item: { id: "q1", text: "suite", images: [] } }, r.ports);
    expect(r.calls).toEqual([{ queuedPayload: { text: "suite", images: [] }, preserveDictation: true, origin: "queued_send" }]);
  });
});

describe("the system messages' actions", () => {
  it("routes each action to its port and ignores an unknown one", async () => {
    const calls: string[] = [];
    const ports = {
      convId: () => "c1",
      startHandoverFromView: async (id: string) => void calls.push(`handover ${id}`),
      resumeBlockedHandover: async () => void calls.push("resume"),
      cancelBlockedHandover: async () => void calls.push("cancel"),
      openConversation: async (id: string) => void calls.push(`open ${id}`),
      dispatch: (name: string) => void calls.push(`event ${name}`),
    };
    for (const action of [CONTEXT_HANDOFF_ACTION, "resume_blocked_handover", "cancel_blocked_handover", "open_handover_target:c9", "open_project", "inconnue"]) {
      await runSystemAction(action, ports);
    }
    expect(calls).toEqual(["handover c1", "resume", "cancel", "open c9", "event zentrova:open-project"]);
  });

  it("names the group's next member as the successor, none for the last or an outsider", () => {
    expect(successorConvId("b", ["a", "b", "c"])).toBe("c");
    expect(successorConvId("c", ["a", "b", "c"])).toBeNull();
    expect(successorConvId("z", ["a", "b"])).toBeNull();
    expect(successorConvId("a", undefined)).toBeNull();
  });
});
