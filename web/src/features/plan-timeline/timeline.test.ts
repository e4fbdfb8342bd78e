import { describe, expect, it } from "vitest";
import { chronometer, contextSizes, displayState, isLocked, rollUp } from "./timeline";

describe("the plan timeline", () => {
  it("a plan with no timing and no running period shows no chronometer", () => {
    expect(chronometer({ steps: [] }, 0)).toBeNull();
    expect(chronometer({ steps: [], subject: "Menu", startedAt: 0, currentKind: "active", elapsedByStep: { "1": 60_000 }, waitProcessByStep: { "1": 10_000 } }, 5000)).toEqual({
      text: "⏱ Menu 1:05",
      tooltip: "⚡️ actif 0:05 · 🚦 attente user 0:50 · ⚙️ attente système 0:10",
    });
  });

  it("in a sequential plan step 3 stays locked until 1 and 2 are done", () => {
    const panel = { catalog: [], activePlanId: "ke-fix", sequential: true, doneStepIds: ["1"], plan: { steps: [{ id: "1", label: "a" }, { id: "2", label: "b" }, { id: "3", label: "c" }] } };
    expect(isLocked(panel, "3")).toBe(true);
    expect(isLocked({ ...panel, doneStepIds: ["1", "2"] }, "3")).toBe(false);
  });

  it.each([
    ["1", "3", false, false, "skipped"],
    ["1", "3", false, true, "done"],
    ["3", "3", false, false, "active"],
    ["4", "3", true, false, "done"],
    ["2.0bis", "2.0", false, false, "future"],
    ["1", null, false, false, "future"],
  ])("step %s with %s current (done %s, visited %s) is %s", (id, current, done, visited, state) => {
    expect(displayState(id, current, done, visited)).toBe(state);
  });

  it("rolls timing keys up to the deepest step and shows a repeated context size once", () => {
    expect(rollUp(["2", "2.1"], { "2.1.3": 5, "2": 1, "2.2": 2, "9": 4 })).toEqual({ "2.1": 5, "2": 3 });
    expect(contextSizes(["1", "2", "3"], { "1": { context_tokens_start: 900 }, "2": { context_tokens_start: 900 }, "3": { context_tokens_start: 1200 } })).toEqual({ "1": 900, "2": null, "3": 1200 });
  });
});
