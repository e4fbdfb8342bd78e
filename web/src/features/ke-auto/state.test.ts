import { describe, expect, it } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { CAP_LINE, KE_AUTO_KEY, createKeAutoStore, keAutoReminder, keAutoStopReminder, taskListFileName, taskListFileText } from "./state";
import { decideStopReminder } from "$features/agent-guards/stopReminders";

const tasks = () => [
  { num: 1, text: "Lire", done: false },
  { num: 99, text: "RECURRING [tests verts] : relancer", done: false, recurring: true },
];

describe("the task-list mode's state", () => {
  it("names the file after the conversation, every other character made _", () => {
    expect([taskListFileName("a/b c"), taskListFileName(""), taskListFileName("é-1_x")]).toEqual([
      "-running_tasklist_a_b_c.md",
      "-running_tasklist_main.md",
      "-running_tasklist__-1_x.md",
    ]);
  });

  it("starts, validates, snapshots a list whose only remaining task is recurring", () => {
    const s = createKeAutoStore(new MemoryStorage());
    s.start("Ranger", tasks(), "c1");
    expect([s.isActive(), s.toolingAvailable(), s.needsToContinue(), s.get().filename]).toEqual([true, true, false, "-running_tasklist_c1.md"]);
    s.validate();
    s.replaceTasks(s.get().tasks.map((t) => (t.num === 1 ? { ...t, done: true } : t)));
    expect([s.needsToContinue(), s.allDone(), s.progress()]).toEqual([true, false, "1/2"]);
    expect(s.snapshot()).toEqual({
      objective: "Ranger",
      currentTask: "99. RECURRING [tests verts] : relancer",
      remaining: 1,
      exitCondition: "RECURRING [tests verts] : relancer",
      validated: true,
    });
  });

  it("keeps the tasks across a stop and a reload; clearing removes the key; a bad value loads the defaults", () => {
    const storage = new MemoryStorage();
    const s = createKeAutoStore(storage);
    s.start("Ranger", tasks(), "c1");
    s.stop();
    const reloaded = createKeAutoStore(storage);
    expect([reloaded.isActive(), reloaded.get().tasks.length]).toEqual([false, 2]);
    reloaded.clear();
    expect(storage.getItem(KE_AUTO_KEY)).toBeNull();
    storage.setItem(KE_AUTO_KEY, "{cassé");
    expect(createKeAutoStore(storage).get().active).toBe(false);
    storage.setItem(KE_AUTO_KEY, JSON.stringify({ active: true, autoTurns: 4 }));
    expect(createKeAutoStore(storage).get()).not.toHaveProperty("autoTurns");
  });

  it("writes the mirror file's text", () => {
    expect(taskListFileText(42, "Ranger", [{ num: 1, text: "Lire", done: true }, { num: 2, text: "Écrire", done: false }], "n1")).toBe(
      "<!-- pid:42 -->\n# Running Tasklist\n\n> Objectif : Ranger\n\n## Tâches\n\n- [x] 1. Lire\n- [ ] 2. Écrire\n\n## Notes\n\nn1\n",
    );
  });
});

describe("the reminder of a turn that moved nothing", () => {
  const snap = { objective: "Ranger", currentTask: "1. Lire", remaining: 2, exitCondition: "tests verts", validated: true };
  const at = new Date(2026, 0, 1, 9, 5, 7);

  it.each([
    [1, "<sys>09:05:07 · Rappel ke-auto — ton tour s’est terminé sans rien faire avancer"],
    [2, "<sys>09:05:07 · Rappel ke-auto n°2 — 2ᵉ tour stérile d’affilée. Objectif : Ranger. Prochaine tâche non cochée : 1. Lire. 2 tâche(s) restante(s) ; condition de sortie : tests verts."],
    [3, "<sys>09:05:07 · Rappel ke-auto n°3 — toujours aucune tâche avancée."],
  ])("nudge %i", (n, start) => {
    expect(keAutoReminder(false, snap, n, 12, at)!.startsWith(start)).toBe(true);
  });

  it.each([
    [12, 10, false],
    [12, 11, true],
    [2, 1, false],
    [2, 2, true],
  ])("with a cap of %i, reminder %i carries the safety line: %s", (cap, n, line) => {
    expect(keAutoReminder(false, snap, n, cap, at)!.includes(`\n${CAP_LINE}</sys>`)).toBe(line);
  });

  it("stays silent after a tool call, for an unvalidated list and with nothing left", () => {
    expect([
      keAutoReminder(true, snap, 1, 12),
      keAutoReminder(false, { ...snap, validated: false }, 1, 12),
      keAutoReminder(false, { ...snap, remaining: 0 }, 1, 12),
      keAutoStopReminder({ nudgeCount: 1, keAutoActive: false, sawToolCall: false, keAutoSnapshot: snap }),
    ]).toEqual([null, null, null, null]);
  });

  it("is the loop's stop reminder while the mode is active", () => {
    const decision = decideStopReminder({
      autoNudge: true, welcomeMissionPending: false, welcomeArtifactWritten: false, welcomeMissionDeclared: false, handoverToolCalled: false,
      wakePendingSoon: false, handoverInFlight: false, autoHandoffBootstrapActive: false, loopBudgetAffordable: true, agentMission: null,
      managerLoopActive: false, chirurgienModeActive: false, keFixExecutor: false, sessionState: null, keAutoActive: true, keAutoSnapshot: snap,
      memoryTurnActive: false, memoryMessages: [], now: at, nudgeCount: 1, maxStopNudges: 12, lastText: "", sawToolCall: false,
    });
    expect(decision.reminder).toMatch(/^<sys>09:05:07 · Rappel ke-auto — /);
  });
});
