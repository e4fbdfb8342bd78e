import { afterEach, describe, expect, it } from "vitest";
import {
  allowedReasoningLevels,
  onAutoModeSizeChange,
  reasoningBarIndex,
  reasoningEffortFor,
  reasoningSnapshot,
  restoreReasoningSnapshot,
  setAutoMode,
  setReasoningLevel,
  reasoningLevelOf,
} from "./reasoning";
import { setPerfToggleReader } from "./env";

afterEach(() => setPerfToggleReader(() => true));

describe("reasoning options", () => {
  it.each([
    [undefined, false, undefined],
    [undefined, true, "medium"],
    ["max", false, "xhigh"],
    ["none", true, "none"],
  ] as const)("level %s with codex %s sends %s", (level, codex, wire) => {
    const id = "r-" + String(level) + String(codex);
    if (level) setReasoningLevel(id, level);
    expect(reasoningEffortFor(id, codex)).toBe(wire);
  });

  it("does not send a stored level with perf_thinking_control off", () => {
    setReasoningLevel("c-off", "high");
    setPerfToggleReader((k) => k !== "perf_thinking_control");
    expect(reasoningEffortFor("c-off", false)).toBeUndefined();
  });

  it("maps catalogue values onto levels in scale order", () => {
    const allowed = allowedReasoningLevels({ reasoning_levels: ["low", "xhigh", "bogus"] });
    expect(allowed).toEqual(["low", "max"]);
    expect(reasoningBarIndex("high", allowed)).toBe(1);
    expect(reasoningBarIndex("auto", allowed)).toBe(0);
    expect(allowedReasoningLevels({})).toEqual([]);
  });

  it("saves and restores the three options; an unknown level restores as auto", () => {
    setReasoningLevel("s1", "low");
    setAutoMode("s1", true);
    expect(reasoningSnapshot("s1")).toEqual({ reasoningEffort: "low", autoMode: true });
    restoreReasoningSnapshot({ convId: "s2", reasoningEffort: "turbo", autoNudgeOff: true });
    expect(reasoningLevelOf("s2")).toBe("auto");
    expect(reasoningSnapshot("s2")).toEqual({ autoNudgeOff: true });
  });

  it("does not notify when auto mode is already on", () => {
    const sizes: number[] = [];
    const off = onAutoModeSizeChange((n) => sizes.push(n));
    setAutoMode("a1", true);
    setAutoMode("a1", true);
    off();
    expect(sizes).toHaveLength(1);
  });
});
