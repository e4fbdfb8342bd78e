// The autonomous mode's continuation after a turn, over the real task-list state with fake
// timers: every task checked sends "/checkout" once; a task due sends "continue" with its origin;
// a pending wake, a spent budget, a busy chat or an inactive mode send nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createKeAutoStore, type KeAutoStore } from "$features/ke-auto";
import { createKeAutoContinue, KE_AUTO_ALL_DONE_TEXT, KE_AUTO_CONTINUE_ORIGIN, keAutoCleanupFailedText, keAutoStepText, type KeAutoContinueDeps } from "./keAutoContinue";

describe("ke-auto continuation", () => {
  let store: KeAutoStore;
  let notes: string[];
  let sent: Array<[string, string | null]>;
  let removed: string[];
  let wake: boolean;
  let idle: boolean;
  let removeFile: KeAutoContinueDeps["removeFile"];

  beforeEach(() => {
    vi.useFakeTimers();
    store = createKeAutoStore(null);
    [notes, sent, removed, wake, idle] = [[], [], [], false, true];
    removeFile = async (folder, name) => void removed.push(`${folder}/${name}`);
  });
  afterEach(() => vi.useRealTimers());

  const continueAfterTurn = () =>
    createKeAutoContinue({
      state: () => store,
      isIdle: () => idle,
      projectPath: () => "/p",
      wakePending: () => wake,
      appendSystemMessage: (t) => void notes.push(t),
      sendCheckout: (t) => void sent.push([t, null]),
      sendSynthetic: (t, origin) => void sent.push([t, origin]),
      removeFile: (f, n) => removeFile!(f, n),
    });
  const running = (done: boolean[]) => {
    store.start("Réparer", done.map((d, i) => ({ num: i + 1, text: `t${i + 1}`, done: d })), "conv-1");
    store.validate();
  };

  it("every task checked: the note, the file removed, and /checkout sent once 400 ms later", async () => {
    running([true, true]);
    const next = continueAfterTurn();
    next(true);
    next(false);
    await vi.advanceTimersByTimeAsync(399);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([["/checkout", null]]);
    expect(notes).toEqual([KE_AUTO_ALL_DONE_TEXT]);
    expect(removed).toEqual(["/p/-running_tasklist_conv-1.md"]);
    next(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.length).toBe(1);
  });

  it("a file that cannot be removed is said, and /checkout still goes", async () => {
    running([true]);
    removeFile = async () => {
      throw new Error("EACCES");
    };
    continueAfterTurn()(true);
    await vi.advanceTimersByTimeAsync(400);
    expect(notes).toEqual([KE_AUTO_ALL_DONE_TEXT, keAutoCleanupFailedText("-running_tasklist_conv-1.md", "EACCES")]);
    expect(notes[1]).toBe("🧹 ke-auto : le fichier tasklist `-running_tasklist_conv-1.md` n'a pas pu être supprimé (EACCES). Supprime-le à la main si besoin.");
    expect(sent).toEqual([["/checkout", null]]);
  });

  it("a task due: the step counted and 'continue' sent with its origin", async () => {
    running([true, false]);
    const next = continueAfterTurn();
    next(true);
    expect(notes).toEqual(["🔄 ke-auto budget 1/50 — exécution de la prochaine tâche"]);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent).toEqual([["continue", KE_AUTO_CONTINUE_ORIGIN]]);
    expect(KE_AUTO_CONTINUE_ORIGIN).toBe("synthetic:auto_continue");
  });

  it.each([
    ["a wake is pending", () => (wake = true)],
    ["the chat is busy", () => (idle = false)],
    ["the mode is stopped", () => store.stop()],
    ["the list is not validated", () => store.start("x", [{ num: 1, text: "t", done: false }], "c")],
  ])("nothing when %s", async (_name, arrange) => {
    running([false]);
    arrange();
    continueAfterTurn()(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect([notes, sent]).toEqual([[], []]);
  });

  it("stops at the budget of 50 steps", async () => {
    running([false]);
    const next = continueAfterTurn();
    for (let i = 0; i < 52; i++) next(true);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent.length).toBe(50);
    expect(notes.at(-1)).toBe(keAutoStepText(50));
  });
});
