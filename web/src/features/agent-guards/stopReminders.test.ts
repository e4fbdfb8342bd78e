import { describe, expect, it } from "vitest";
import type { GuardMessage } from "./index";
import { decideStopReminder, memoryProcedureState, type StopReminderInput } from "./stopReminders";

const input = (over: Partial<StopReminderInput> = {}): StopReminderInput => ({
  nudgeCount: 1,
  maxStopNudges: 12,
  lastText: "fini",
  sawToolCall: true,
  autoNudge: true,
  welcomeMissionPending: false,
  welcomeArtifactWritten: false,
  welcomeMissionDeclared: false,
  handoverToolCalled: false,
  wakePendingSoon: false,
  handoverInFlight: false,
  autoHandoffBootstrapActive: false,
  loopBudgetAffordable: true,
  agentMission: null,
  managerLoopActive: false,
  chirurgienModeActive: false,
  keFixExecutor: false,
  sessionState: null,
  keAutoActive: false,
  keAutoSnapshot: null,
  memoryTurnActive: false,
  memoryMessages: [],
  now: new Date(2026, 0, 1, 10, 0, 0),
  ...over,
});

describe("stop decision order", () => {
  it.each<[Partial<StopReminderInput>, string]>([
    [{ autoNudge: false, managerLoopActive: true }, "auto_nudge_off"],
    [{ handoverToolCalled: true, managerLoopActive: true }, "handover_tool_called"],
    [{ wakePendingSoon: true, managerLoopActive: true }, "wake_pending_soon"],
    [{ handoverInFlight: true }, "handover_in_flight"],
    [{ autoHandoffBootstrapActive: true }, "handoff_bootstrap"],
    [{ loopBudgetAffordable: false, managerLoopActive: true }, "loop_budget_exhausted"],
    [{ agentMission: { reminder: () => null } }, "agent_report_rendered"],
    [{ chirurgienModeActive: true, sessionState: { done_title: "ok" } }, "chirurgien_settled"],
    [{ keFixExecutor: true, sessionState: { phase: "2.1" } }, "ke_fix_gate_or_terminal"],
    [{ keAutoActive: true }, "ke_auto_settled"],
    [{ memoryTurnActive: true, memoryMessages: [{ role: "user", content: "/memory" }, { role: "tool", toolEvent: { name: "create_file" } }] }, "memory_settled"],
    [{}, "no_loop_mode"],
  ])("%j is silent with %s", (over, suppression) => {
    expect(decideStopReminder(input(over))).toEqual({ reminder: null, suppression });
  });

  it("reminds an open welcome mission before anything else but the switch", () => {
    const r = decideStopReminder(input({ welcomeMissionPending: true, welcomeArtifactWritten: true, handoverToolCalled: true }));
    expect(r.reminder).toMatch(/^<sys>Étape de découverte encore ouverte/);
  });
});

describe("manager reminders", () => {
  it.each([
    [1, /^<sys>10:00:00 · Rappel manager — ton tour s’est terminé/],
    [2, /^<sys>10:00:00 · Rappel manager n°2 — 2ᵉ tour d’affilée/],
    [5, /^<sys>10:00:00 · Rappel manager n°5 — toujours aucune ronde/],
  ])("nudge %i with no objective carries the missing-objective block", (n, head) => {
    const r = decideStopReminder(input({ managerLoopActive: true, nudgeCount: n })).reminder!;
    expect(r).toMatch(head);
    expect(r).toContain("📌 Aucun objectif dans ton session_state");
  });

  it("lists objectives and managed sessions, and adds the safety net near the end", () => {
    const r = decideStopReminder(
      input({
        managerLoopActive: true,
        nudgeCount: 11,
        sessionState: {
          todo: [{ text: "[OBJ-D] garder main vert" }, { text: "[OBJ-P] livrer", done: true }],
          references: [{ path: "conv:abc", note: "Refonte — en attente" }, { path: "src/x" }],
        },
      }),
    ).reminder!;
    expect(r).toContain("📌 Ce que tu poursuis (relu de ton session_state) :\n  · [DURABLE] garder main vert\n🎯 Sessions que tu manges (titre · conv_id) :\n  · Refonte · conv_id=abc · en attente");
    expect(r).toContain("Sans ça, tu reviendras ici à l’identique.\nEncore quelques relances sans tool call");
  });
});

describe("chirurgien and /memory", () => {
  it("nudges a chirurgien conversation once after each user message", () => {
    const first = decideStopReminder(input({ chirurgienModeActive: true, memoryMessages: [{ role: "user", content: "go" }] }));
    expect(first.reminder).toMatch(/Rappel chirurgien — Tu as travaillé ce tour/);
    const shown: GuardMessage[] = [{ role: "user", content: "go" }, { role: "system", content: first.reminder! }];
    expect(decideStopReminder(input({ chirurgienModeActive: true, memoryMessages: shown })).suppression).toBe("chirurgien_settled");
  });

  it("reminds an accepted but unwritten /memory up to three times", () => {
    const messages: GuardMessage[] = [
      { role: "user", content: "/memory" },
      { role: "tool", toolEvent: { name: "ask_user" }, content: "Accepter" },
    ];
    expect(memoryProcedureState(messages)).toBe("accepted_unwritten");
    for (const n of [1, 2, 3])
      expect(decideStopReminder(input({ memoryTurnActive: true, memoryMessages: messages, nudgeCount: n })).reminder).toMatch(
        /^<sys>Procédure \/memory : « Accepter » a été reçu et RIEN n'est écrit/,
      );
    expect(decideStopReminder(input({ memoryTurnActive: true, memoryMessages: messages, nudgeCount: 4 })).suppression).toBe("memory_settled");
    expect(memoryProcedureState([{ role: "user", content: "/memory" }])).toBe("card_missing");
  });
});
