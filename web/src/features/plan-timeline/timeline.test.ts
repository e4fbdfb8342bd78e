import { describe, expect, it } from "vitest";
import { isPhaseBehind } from "$features/agent/sessionStateTool";
import { chronometer, compareIds, contextSizes, displayState, formatClock, isLocked, phaseOrder, rollUp } from "./timeline";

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
    ["2", "2.1", false, false, "active"],
    ["2.1", "2", false, false, "future"],
  ])("step %s with %s current (done %s, visited %s) is %s", (id, current, done, visited, state) => {
    expect(displayState(id, current, done, visited)).toBe(state);
  });

  it("rolls timing keys up to the deepest step and shows a repeated context size once", () => {
    expect(rollUp(["2", "2.1"], { "2.1.3": 5, "2": 1, "2.2": 2, "9": 4 })).toEqual({ "2.1": 5, "2": 3 });
    expect(contextSizes(["1", "2", "3"], { "1": { context_tokens_start: 900 }, "2": { context_tokens_start: 900 }, "3": { context_tokens_start: 1200 } })).toEqual({ "1": 900, "2": null, "3": 1200 });
  });

  const PAIRS: [string, string, "done" | "active" | "future"][] = [
    ["2.4", "3.2", "done"],
    ["2.0", "2.0bis", "done"],
    ["2", "2.1", "active"],
    ["2.1", "2", "future"],
    ["3.2b", "3.2", "future"],
    ["4", "3.2", "future"],
    ["3.2", "3.2", "active"],
    ["x", "2", "future"],
    ["2", "x", "future"],
    ["2.A", "2.1", "future"],
    ["10", "9", "future"],
  ];

  it.each(PAIRS)("phase %s against %s is %s, for the timeline and the session-state rule alike", (next, current, order) => {
    expect(phaseOrder(next, current)).toBe(order);
    expect(isPhaseBehind(next, current)).toBe(order === "done");
    // Sorting follows the order; two segments that are not both numbers fall back to their text.
    const bothWays = phaseOrder(current, next) === "future" && order === "future";
    expect(compareIds(next, current) < 0).toBe(bothWays ? next < current : order === "done" || (order === "active" && next !== current));
  });

  it("sorts a parent before its sub-steps and numbers by value", () => {
    expect(["2.1", "10", "2", "1", "2.0bis", "2.0"].sort(compareIds)).toEqual(["1", "2", "2.0", "2.0bis", "2.1", "10"]);
  });

  it.each([
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    [-5, "0:00"],
    [65_000, "1:05"],
    [3_725_000, "1:02:05"],
  ])("formats %s ms as %s", (ms, text) => expect(formatClock(ms)).toBe(text));
});
