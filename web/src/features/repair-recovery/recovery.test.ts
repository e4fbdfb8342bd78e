import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadPart } from "$lib/ui";
import { repairGates } from "$features/fix-gates";
import { RESTORED_GATE_TURN, closeInterruptedMerges, resetRepairRecoveryForTests, restoreRepairCardsAfterReload, resumableRepair, type CardMessage, type RecoveryStore } from "./index";

const PAGE_START = 10_000;
const merge = (startedAtMs: number, endedAtMs: number | null = null): CardMessage => ({
  id: `m${startedAtMs}`,
  type: "system",
  content: "",
  timelineCard: {
    title: "Merge 0a1b2c3d",
    icon: "🔀",
    startedAtMs,
    endedAtMs,
    nodes: [
      { id: "rebase", state: "done", startedAtMs, endedAtMs: startedAtMs + 500 },
      { id: "tests", state: "running", startedAtMs: startedAtMs + 500, durationMs: 700, children: [{ id: "unit", state: "pending" }] },
    ],
  },
});
const resume = (over: Record<string, unknown> = {}): CardMessage => ({
  id: "r1",
  type: "system",
  timelineCard: { title: "Reprise 0a1b2c3d", startedAtMs: 1, endedAtMs: 2, failure: null, nodes: [{ id: "carte", state: "done" }], ...over },
});

describe("repair cards after a reload", () => {
  afterEach(() => {
    vi.useRealTimers();
    resetRepairRecoveryForTests();
  });

  it("closes a merge still running from before the page start, leaves a later one alone", () => {
    const out = closeInterruptedMerges([merge(5000), merge(12_000)], PAGE_START, 20_000)!;
    const card = out.messages[0]!.timelineCard!;
    expect(out.id8s).toEqual(["0a1b2c3d"]);
    expect([card.context, card.endedAtMs, card.nodes!.map((n) => n.state), card.nodes![1]!.children![0]!.state]).toEqual([
      "Suivi interrompu",
      6200,
      ["done", "skipped"],
      "skipped",
    ]);
    expect(card.failure).toContain("relancer /ke-fix 0a1b2c3d");
    expect(String(out.messages[0]!.content)).toContain("⚠ page rechargée pendant le merge");
    expect(out.messages[1]).toEqual(merge(12_000));
    expect(closeInterruptedMerges([merge(5000, 6000)], PAGE_START, 20_000)).toBeNull();
  });

  it.each([
    [[resume()], "0a1b2c3d"],
    [[resume(), { type: "system", timelineCard: { title: "Essai 0a1b2c3d" } }], "0a1b2c3d"],
    [[resume({ failure: "x" })], null],
    [[resume({ endedAtMs: null })], null],
    [[resume({ nodes: [{ id: "carte", state: "running" }] })], null],
    [[resume(), merge(1)], null],
  ])("the repair to resume from %j is %s", (messages, id8) => expect(resumableRepair(messages as CardMessage[])?.id8 ?? null).toBe(id8));

  it("registers the tab's send, checks twice and resumes a finished repair once", async () => {
    vi.useFakeTimers();
    const sent: string[] = [];
    const registered: string[] = [];
    const store: RecoveryStore = { convId: "c1", chatState: "idle", pendingUserChoice: null, messages: [merge(5000), resume()] };
    const stop = restoreRepairCardsAfterReload(
      "c1",
      { send: async () => {} },
      store,
      async (text) => void sent.push(text),
      async () => ({ answer: "" }),
      (convId) => (registered.push(convId), () => registered.push(`-${convId}`)),
      { pageStartMs: () => PAGE_START, now: () => 20_000, rereadMergeCardsFor: async () => {} },
    );
    await vi.advanceTimersByTimeAsync(1500);
    expect([registered, sent, store.messages[0]!.timelineCard!.context]).toEqual([["c1"], ["/ke-fix 0a1b2c3d"], "Suivi interrompu"]);
    await vi.advanceTimersByTimeAsync(2500);
    expect(sent).toEqual(["/ke-fix 0a1b2c3d"]);
    stop();
    expect(registered).toEqual(["c1", "-c1"]);
  });

  describe("an unanswered gate question restored with the conversation", () => {
    const question = (id: string, status = "pending_approval"): CardMessage => ({
      id,
      type: "tool",
      content: "",
      toolEvent: { id: `call-${id}`, name: "ask_user", status, input: { question: "Merger ?", options: ["Merger", "Annuler"] } },
    });
    const run = (messages: CardMessage[], answer: () => Promise<{ answer: string }>, settles = false) => {
      const log = { asked: [] as string[], sent: [] as string[], states: [] as string[], journal: [] as Array<{ runId: string; label: string; text: string }> };
      const store: RecoveryStore = { convId: "c1", chatState: "idle", pendingUserChoice: null, messages };
      const stop = restoreRepairCardsAfterReload(
        "c1",
        { send: async () => {} },
        store,
        async (text) => void log.sent.push(text),
        (q) => {
          log.asked.push(q.id);
          log.states.push(store.chatState);
          return answer();
        },
        () => () => {},
        {
          pageStartMs: () => PAGE_START,
          now: () => 20_000,
          gateAnswerText: (_input, a) => `Réponse : ${a}`,
          gateAnswerSettles: () => settles,
          recordJobResult: (e) => void log.journal.push({ runId: e.runId, label: e.label, text: e.text }),
        },
      );
      return { store, log, stop };
    };

    it("is asked again once, its event takes the answer, and the turn goes on", async () => {
      vi.useFakeTimers();
      const { store, log } = run([question("q0", "success"), question("q1"), resume()], async () => ({ answer: "Merger" }));
      await vi.advanceTimersByTimeAsync(4000);
      expect(log.asked).toEqual(["call-q1"]);
      expect(log.states).toEqual(["awaiting_user"]);
      expect(store.messages[1]!.toolEvent).toMatchObject({ status: "success", result: "Réponse : Merger", isError: false });
      expect(store.chatState).toBe("idle");
      expect(log.journal).toEqual([{ runId: "restored-gate:call-q1", label: "Réponse à la gate restaurée", text: "Réponse : Merger" }]);
      // The question ends the check: the finished resume card waits for a later check.
      expect(log.sent).toEqual([RESTORED_GATE_TURN, "/ke-fix 0a1b2c3d"]);
    });

    it.each([
      ["an answer that settles the gate", async () => ({ answer: "Annuler" }), true, "success", []],
      ["a failed card", async () => Promise.reject(new Error("carte fermée")), false, "error", [RESTORED_GATE_TURN]],
    ] as const)("%s", async (_name, answer, settles, status, sent) => {
      vi.useFakeTimers();
      const { store, log } = run([question("q1")], answer, settles);
      await vi.advanceTimersByTimeAsync(1500);
      expect(store.messages[0]!.toolEvent).toMatchObject({ status, isError: status === "error" });
      expect(log.sent).toEqual(sent);
    });

    describe("with the page's own ports", () => {
      // The gate checks load at the first question; here they are loaded up front.
      beforeAll(() => loadPart(repairGates), 30_000);
      const SKIPPED = "[User skipped the question — proceed without an explicit answer, or ask differently.]";
      const gate = { gate_kind: "merge", id8: "0a1b2c3d", branch: "is/3-menu-0a1b2c3d" };
      const final = { ...gate, final_checklist: true, fix_details: ["build vert"], next_steps: "publier" };

      it.each([
        ["Garer", { gate }, "Garer", []],
        ["Escape", { gate }, SKIPPED, []],
        ["Annuler", { gate }, "Annuler", []],
        ["Modifier", { gate }, "Modifier", [RESTORED_GATE_TURN]],
        ["Annuler on a checkout", { gate: { gate_kind: "checkout" } }, "Annuler", [RESTORED_GATE_TURN]],
        [
          "Valider et nettoyer",
          { gate: final },
          [
            "FINAL_CHECKLIST_VALIDATED",
            "user_choice=Valider et nettoyer",
            "branch=is/3-menu-0a1b2c3d",
            "id8=0a1b2c3d",
            "already_verified:",
            "- build vert",
            "after_validation:",
            "- publier",
            "resume_command=bash scripts/ke-fix-push.sh is/3-menu-0a1b2c3d --finish 0a1b2c3d --confirm-final-checklist",
            "MODEL_ACTION: Revalidate the persisted final-gate state and this checklist. Confirm each item before running cleanup; refuse/stop on any mismatch.",
          ].join("\n"),
          [RESTORED_GATE_TURN],
        ],
        ["Escape on a plain question", { options: ["a", "b"] }, SKIPPED, [RESTORED_GATE_TURN]],
      ] as const)("%s", async (name, input, result, sent) => {
        vi.useFakeTimers();
        const answer = name.startsWith("Escape") ? "" : name.replace(/ on a checkout$/, "");
        const log = { sent: [] as string[], journal: [] as string[] };
        const store: RecoveryStore = {
          convId: "c1",
          chatState: "idle",
          pendingUserChoice: null,
          messages: [{ id: "q1", type: "tool", content: "", toolEvent: { id: "call-q1", name: "ask_user", status: "pending_approval", input: { question: "?", ...input } } }],
        };
        restoreRepairCardsAfterReload("c1", { send: async () => {} }, store, async (text) => void log.sent.push(text), async () => ({ answer }), () => () => {}, {
          pageStartMs: () => PAGE_START,
          recordJobResult: (e) => void log.journal.push(e.text),
        });
        await vi.advanceTimersByTimeAsync(1500);
        vi.useRealTimers();
        await vi.waitFor(() => expect(log.journal).toEqual([result]), { timeout: 10_000 });
        // What follows the journal entry settles without a timer: one macrotask sees it done.
        await new Promise((r) => setTimeout(r, 0));
        expect(store.messages[0]!.toolEvent).toMatchObject({ status: "success", result });
        expect(log.sent).toEqual(sent);
      });
    });

    it("is not asked while another choice is pending or the chat is busy", async () => {
      vi.useFakeTimers();
      const { store, log } = run([question("q1")], async () => ({ answer: "x" }));
      store.chatState = "streaming";
      await vi.advanceTimersByTimeAsync(4000);
      expect(log.asked).toEqual([]);
    });
  });
});
