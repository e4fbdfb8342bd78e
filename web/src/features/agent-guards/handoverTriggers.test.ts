import { beforeEach, describe, expect, it } from "vitest";
import { createHandoverTriggers, createSendBlock, handoverReminderRatio, planHandoverRatio, setHandoverPlanSource, resetHandoverEscalationNotesForTests, type TriggerStore } from "./index";

const LIMIT = 200_000;

function setup(opts: { ratio?: number; tabs?: number } = {}) {
  const notes: string[] = [];
  const events: Array<Record<string, unknown>> = [];
  const store: TriggerStore = {
    convId: "c1",
    handoverState: "none",
    autoContextHandoverStatus: "idle",
    autoHandoffBootstrapActive: false,
    appendSystemMessage: (t) => notes.push(t),
  };
  const triggers = createHandoverTriggers(store, {
    tabCount: () => opts.tabs ?? 2,
    forceRatio: () => opts.ratio ?? 0.8,
    emitParkEvent: (_e, d) => events.push(d),
  });
  const at = (pct: number) => triggers.onRound((LIMIT * pct) / 100, LIMIT, LIMIT);
  return { store, triggers, notes, events, at };
}

beforeEach(() => resetHandoverEscalationNotesForTests());

describe("the handover decision at each round", () => {
  it("with the default ratio, asks at 80 % and forces at the next round", () => {
    const t = setup();
    expect(t.at(70)).toBe("none");
    expect(t.at(81)).toBe("request");
    expect(t.store.autoContextHandoverStatus).toBe("scheduled");
    expect(t.triggers.armedWork()?.requestText).toMatch(/^Contexte : 162k tokens \/ 200k \(81%\)\. .* forcée à 160k tokens\./);
    expect(t.at(82)).toBe("force");
    expect(t.triggers.armedWork()).toEqual({ forced: true, requestText: null });
    expect(t.notes.at(-1)).toMatch(/La passation est forcée maintenant/);
    expect(t.at(83)).toBe("none");
    expect(t.events.at(-1)).toMatchObject({ motif: "deja_engagee" });
  });

  it("with a plan comment of 95, asks once between 88 % and 95 % and forces at 95 %", () => {
    const t = setup({ ratio: planHandoverRatio("# Plan\n<!-- Handover-Reminder: 95 -->") });
    expect(t.at(87)).toBe("none");
    expect(t.at(88)).toBe("request");
    for (const pct of [89, 90, 91, 92, 93]) expect(t.at(pct)).toBe("none");
    // One refusal per 5 % step: 85–90 and 90–95.
    expect(t.events.map((e) => [e.motif, e.pct])).toEqual([
      ["consigne_deja_envoyee", 89],
      ["consigne_deja_envoyee", 90],
    ]);
    expect(t.at(95)).toBe("force");
  });

  it("forces at once a context already past the send ceiling", () => {
    expect(setup().at(95)).toBe("force");
  });

  it("takes no decision with 10 tabs open and notes why", () => {
    const t = setup({ tabs: 10 });
    expect(t.at(85)).toBe("none");
    expect(t.store.autoContextHandoverStatus).toBe("idle");
    expect(t.events[0]).toMatchObject({ motif: "onglets_pleins", conv_id: "c1", can_create_target: false, pct: 85 });
  });

  it.each([
    ["", 0.8],
    ["<!-- handover-reminder: 0.9 -->", 0.9],
    ["<!-- handover-reminder: 95 -->", 0.95],
    ["<!-- handover-reminder: 150 -->", 0.8],
    ["<!-- handover-reminder: 0 -->", 0.8],
  ])("reads the plan ratio of %s", (text, ratio) => expect(planHandoverRatio(text)).toBe(ratio));

  it("takes a conversation's reminder ratio from the plan it follows", () => {
    setHandoverPlanSource((convId) => (convId === "c1" ? "# 1. A\n<!-- handover-reminder: 65 -->" : null));
    try {
      expect([handoverReminderRatio("c1"), handoverReminderRatio("c2"), handoverReminderRatio(null)]).toEqual([0.65, 0.8, 0.8]);
    } finally {
      setHandoverPlanSource(null);
    }
  });
});

describe("the send block of a source", () => {
  const store = (over: Record<string, unknown> = {}) => {
    const notes: string[] = [];
    return { notes, handoverState: "none", lastContextTokens: 100_000, lastContextLimit: LIMIT, appendSystemMessage: (t: string) => notes.push(t), ...over };
  };

  it("blocks a send at the ceiling with the text, lets /ke-handover pass, and posts the notice once", () => {
    const s = store({ lastContextTokens: 185_000 });
    const block = createSendBlock(s);
    expect(block.check(false)).toEqual({
      blocked: true,
      showNotice: true,
      noticeText:
        "Cette conversation a atteint sa limite de contexte (185k sur 200k). Le travail continue dans une nouvelle conversation : la passation est automatique, avec le plan de reprise et l’état de session. Ton message est conservé — reprends-le là-bas.",
    });
    expect(block.check(true).blocked).toBe(false);
    block.onRound();
    block.onRound();
    expect(s.notes).toHaveLength(1);
  });

  it("lets sends through a source that handed over, with the system-tag sentence", () => {
    const due = createSendBlock(store({ handoverState: "due", contextHandoverRequired: true })).check(false);
    expect(due.blocked).toBe(false);
    expect(due.systemReminderText).toMatch(/^La passation est engagée et la nouvelle session attend encore la validation\. Cette session source reste répondante/);
    expect(createSendBlock(store({ handoverState: "done" })).check(false).systemReminderText).toMatch(/^La passation a eu lieu/);
    expect(createSendBlock(store()).check(false)).toEqual({ blocked: false, systemReminderText: null });
  });
});
