import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TranscriptMessage } from "$features/chat";
import {
  finalizeStreamingReply,
  handoverEscalationMotif,
  hasIdleWork,
  idleDispatchDecision,
  installTurnStallWatchdog,
  noteHandoverEscalationRefusal,
  resetHandoverEscalationNotesForTests,
  stallSnapshot,
  stallVerdict,
  takeFirst,
  type HandoverEscalationInput,
  type StallStore,
} from "./index";

let ids = 0;
const msg = (type: string, content = "", extra: Record<string, unknown> = {}): TranscriptMessage => ({ id: ++ids, type, content, receivedAt: 0, ...extra });
const tool = (status: string) => msg("tool", "", { toolEvent: { id: `t${ids}`, name: "run_bash", status } });

function streamingStore(messages: TranscriptMessage[]): StallStore {
  return { convId: "c1", convTitle: "Titre", chatState: "streaming", messages, pendingUserChoice: null, pendingApproval: null, pendingEscalation: null };
}

describe("stall verdict", () => {
  const calm = stallSnapshot(streamingStore([msg("user", "go")]), null);
  it.each([
    [{ chatState: "idle" }, "état idle"],
    [{ hasPendingUserChoice: true }, "carte user ouverte"],
    [{ hasPendingApproval: true }, "approbation en attente"],
    [{ hasPendingEscalation: true }, "escalade en attente"],
    [{ hasRoundHold: true }, "tenue en pause / pas à pas"],
    [{ hasToolInFlight: true }, "tool en vol"],
  ])("a turn that waits on something is not stalled (%o)", (change, reason) => {
    expect(stallVerdict({ snapshot: { ...calm, ...change }, msSinceLastProgress: 3_600_000 })).toEqual({ stalled: false, reason });
  });

  it("tells recent progress from a stall, in rounded seconds and minutes", () => {
    expect(stallVerdict({ snapshot: calm, msSinceLastProgress: 42_600 })).toEqual({ stalled: false, reason: "progression il y a 43 s" });
    expect(stallVerdict({ snapshot: calm, msSinceLastProgress: 330_000 })).toEqual({
      stalled: true,
      reason: "tour en streaming depuis 6 min sans aucune progression (aucun tool en vol, aucune carte, aucune approbation en attente)",
    });
  });

  it("signs the state, the message count, the last text, the tool statuses and the hold", () => {
    const s = stallSnapshot(streamingStore([tool("success"), tool("running"), msg("assistant", "abc")]), 1234);
    expect(s.signature).toBe("streaming|3|3|success,running|hold:1234");
    expect(s.hasToolInFlight).toBe(true);
    expect(stallSnapshot(streamingStore([]), null).signature).toBe("streaming|0|0||hold:-");
  });
});

describe("turn stall watchdog", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function watch(store: StallStore) {
    const ctx = {
      store,
      emitParkEvent: vi.fn(),
      stopGeneration: vi.fn(),
      createSystemMessage: (text: string) => msg("system", text),
      drainParkedWakes: vi.fn(),
      now: () => Date.now(),
    };
    const stop = installTurnStallWatchdog(ctx);
    return { ctx, stop };
  }

  it("waits out a long tool, then recovers the silent turn once", () => {
    const running = tool("running");
    const store = streamingStore([msg("user", "go"), running]);
    const { ctx, stop } = watch(store);
    vi.advanceTimersByTime(10 * 60_000);
    expect(ctx.stopGeneration).not.toHaveBeenCalled();

    store.messages = [store.messages[0]!, { ...running, toolEvent: { id: "t", name: "run_bash", status: "success" } }];
    vi.advanceTimersByTime(5 * 60_000);
    expect(ctx.stopGeneration).not.toHaveBeenCalled();
    vi.advanceTimersByTime(15_000);
    expect(ctx.emitParkEvent).toHaveBeenCalledWith("turn_stall_recovered", {
      conv_id: "c1",
      title: "Titre",
      reason: expect.stringMatching(/^tour en streaming depuis 5 min/),
    });
    expect(ctx.stopGeneration).toHaveBeenCalledWith("stall_recovery");
    expect(ctx.drainParkedWakes).toHaveBeenCalledTimes(1);
    const card = store.messages.at(-1)!;
    expect(card.type).toBe("system");
    expect(card.content).toMatch(/^⚠️ \*\*Tour débloqué automatiquement\*\* — tour en streaming depuis 5 min .*\.\n\nLe tour précédent ne rendait plus la main/);
    stop();
  });

  it("recovers a stall whose signature never changes only once", () => {
    const store = streamingStore([msg("user", "go")]);
    // A stop that leaves the state alone and a card list that does not move keep the signature fixed.
    const { ctx, stop } = watch(store);
    ctx.createSystemMessage = () => msg("system", "");
    const fixed = store.messages;
    Object.defineProperty(store, "messages", { get: () => fixed, set: () => {} });
    vi.advanceTimersByTime(60 * 60_000);
    expect(ctx.stopGeneration).toHaveBeenCalledTimes(1);
    stop();
  });

  it("stops ticking once stopped", () => {
    const store = streamingStore([]);
    const { ctx, stop } = watch(store);
    stop();
    vi.advanceTimersByTime(60 * 60_000);
    expect(ctx.emitParkEvent).not.toHaveBeenCalled();
  });
});

describe("idle dispatch", () => {
  const idle = { chatState: "idle", sendInFlight: false, paused: false, handoverWorkArmed: false, conversationClosed: false, bootstrapActive: false, queueLength: 0 };
  it.each([
    [{ chatState: "streaming", handoverWorkArmed: true }, "none"],
    [{ sendInFlight: true, queueLength: 2 }, "none"],
    [{ paused: true, queueLength: 2 }, "none"],
    [{ handoverWorkArmed: true, bootstrapActive: true, queueLength: 2 }, "discard_handover"],
    [{ handoverWorkArmed: true, conversationClosed: true }, "discard_handover"],
    [{ handoverWorkArmed: true, queueLength: 2 }, "dispatch_handover"],
    [{ queueLength: 1 }, "drain_queue"],
    [{}, "none"],
  ])("%o gives %s", (change, decision) => {
    expect(idleDispatchDecision({ ...idle, ...change })).toBe(decision);
  });

  it("knows idle work and takes the first of a list", () => {
    expect([hasIdleWork({ handoverArmed: false, queueLength: 0 }), hasIdleWork({ handoverArmed: false, queueLength: 1 })]).toEqual([false, true]);
    expect(takeFirst(["a", "b"])).toEqual({ restored: "a", remaining: ["b"] });
    expect(takeFirst([])).toEqual({ restored: null, remaining: [] });
  });
});

describe("handover escalation diagnostics", () => {
  beforeEach(() => resetHandoverEscalationNotesForTests());
  const base: HandoverEscalationInput = {
    tokens: 90_000,
    limit: 100_000,
    requestRatio: 0.88,
    forceRatio: 0.94,
    conversationClosed: false,
    bootstrapActive: false,
    conversationRole: "source",
    canCreateTarget: true,
    handoverEngaged: false,
    requestAlreadySent: true,
  };

  it.each([
    [{ limit: 0 }, "mesure_invalide"],
    [{ forceRatio: 1.2 }, "mesure_invalide"],
    [{ tokens: Number.NaN }, "mesure_invalide"],
    [{ conversationClosed: true }, "conv_close"],
    [{ bootstrapActive: true }, "amorcage"],
    [{ conversationRole: "target" }, "role_cible"],
    [{ canCreateTarget: false }, "onglets_pleins"],
    [{ handoverEngaged: true }, "deja_engagee"],
    [{ tokens: 94_000 }, null],
    [{ tokens: 50_000 }, "sous_le_seuil"],
    [{}, "consigne_deja_envoyee"],
    [{ requestAlreadySent: false }, null],
  ])("%o gives %s", (change, motif) => {
    expect(handoverEscalationMotif({ ...base, ...change })).toBe(motif);
  });

  it("records once per 5 % bucket while the context climbs, and nothing at the force ratio", () => {
    const emit = vi.fn();
    const recorded = [88_000, 89_000, 90_000, 91_500, 93_000, 94_000].map((tokens) => noteHandoverEscalationRefusal("c1", { ...base, tokens }, emit));
    expect(recorded).toEqual(["consigne_deja_envoyee", null, "consigne_deja_envoyee", null, null, null]);
    expect(emit).toHaveBeenCalledTimes(2);
    expect(emit.mock.calls[0]).toEqual([
      "handover_escalation_refused",
      {
        conv_id: "c1",
        motif: "consigne_deja_envoyee",
        tokens: 88_000,
        limit: 100_000,
        pct: 88,
        reminder_ratio: 0.88,
        force_ratio: 0.94,
        reminder_already_sent: true,
        handover_engaged: false,
        bootstrap_active: false,
        conversation_role: "source",
        conversation_closed: false,
        can_create_target: true,
      },
    ]);
    expect(noteHandoverEscalationRefusal("c1", { ...base, tokens: 30_000 }, emit)).toBeNull();
  });
  it("notes an invalid measure once, not on every call, and again after a valid one", () => {
    const emit = vi.fn();
    const noted = [Number.NaN, Number.NaN, Number.POSITIVE_INFINITY, 88_000, Number.NaN].map((tokens) => noteHandoverEscalationRefusal("c2", { ...base, tokens }, emit));
    expect(noted).toEqual(["mesure_invalide", null, null, "consigne_deja_envoyee", "mesure_invalide"]);
    expect(emit).toHaveBeenCalledTimes(3);
  });
});

describe("streaming finalization", () => {
  it("appends the buffer to a reply left streaming and refreshes the list", () => {
    const before = [msg("user", "q"), msg("assistant", "Bon", { streaming: true })];
    const store = { messages: before, streamBuffer: "jour" };
    expect(finalizeStreamingReply(store)).toBe(true);
    expect(store.messages).not.toBe(before);
    expect(store.messages[1]).toMatchObject({ content: "Bonjour", streaming: false });
    expect(store.streamBuffer).toBe("");
    expect(finalizeStreamingReply(store)).toBe(false);
  });
});
