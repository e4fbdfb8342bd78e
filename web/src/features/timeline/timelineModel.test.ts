import { describe, expect, it } from "vitest";
import {
  blankStep,
  anyStepActive,
  createTimelineCard,
  formatClockTime,
  formatStepDuration,
  isUndetailedLong,
  isStepExpanded,
  stepDurationMs,
  parseTimedLines,
  stepWarnings,
  timelineCardText,
  attributionGap,
  type StepNode,
  type TimelineCardModel,
} from "./index";

const step = (id: string, over: Partial<StepNode> = {}): StepNode => ({ ...blankStep(id, id), ...over });
const card = (over: Partial<TimelineCardModel> = {}): TimelineCardModel => ({
  icon: "🔧",
  title: "Merge",
  context: null,
  startedAtMs: 0,
  endedAtMs: null,
  nodes: [],
  failure: null,
  ...over,
});

describe("step durations", () => {
  it.each([
    [step("a", { state: "done", durationMs: 1500, startedAtMs: 0, endedAtMs: 9000 }), 1500],
    [step("a", { state: "done", durationMs: -5 }), 0],
    [step("a", { state: "pending", durationMs: 700 }), 700],
    [step("a", { state: "running", startedAtMs: 1000 }), 9000],
    [step("a", { state: "done", startedAtMs: 1000 }), null],
    [step("a", { state: "done", startedAtMs: 1000, endedAtMs: 4000 }), 3000],
    [step("a", { state: "pending" }), null],
  ])("%#", (node, ms) => expect(stepDurationMs(node, 10_000)).toBe(ms));

  it.each([
    [9900, "9,9 s"],
    [59_900, "59 s"],
    [65_000, "1:05"],
    [9_990, "9,9 s"],
    [-400, "0,0 s"],
    [null, ""],
    [Number.NaN, ""],
  ])("%s ms reads %j", (ms, text) => expect(formatStepDuration(ms)).toBe(text));

  it("writes a clock on two digits each, and none without a time", () => {
    expect(formatClockTime(new Date(2026, 0, 1, 9, 5, 7).getTime())).toBe("09:05:07");
    expect([formatClockTime(null), formatClockTime(Number.NaN)]).toEqual([null, null]);
  });
});

describe("warnings", () => {
  const now = 12_000;
  it("flags a long step without detail, not one with a child", () => {
    const lone = step("build", { state: "running", startedAtMs: 0 });
    expect(stepWarnings([lone], now)).toEqual(["⚠ non détaillée > 10 s : build (12 s)"]);
    expect(isUndetailedLong(lone, now)).toBe(true);
    expect(isUndetailedLong({ ...lone, children: [step("c", { state: "done", durationMs: 1 })] }, now)).toBe(false);
    expect(stepWarnings([{ ...lone, children: [step("c", { state: "running", startedAtMs: 0 })] }], now)).toEqual(["⚠ non détaillée > 10 s : build › c (12 s)"]);
    expect(stepWarnings([{ ...lone, detailed: true }], now)).toEqual([]);
  });

  it.each([
    [[20_000, 25_000], 15_000, ["⚠ non attribué > 10 s : p (15 s)"]],
    [[28_000, 28_000], 4_000, []],
    [[40_000, 30_000], -10_000, ["⚠ chevauchement : p (+10 s)"]],
  ])("children of %j under a 60 s step", (durations, gap, warnings) => {
    const parent = step("p", { state: "done", durationMs: 60_000, children: durations.map((d, i) => step(`c${i}`, { state: "done", durationMs: d, detailed: true })) });
    expect(attributionGap(parent, 0)).toBe(Math.abs(gap) > 6000 ? gap : null);
    expect(stepWarnings([parent], 0)).toEqual(warnings);
  });

  it("merges parallel children over their overlap, and knows nothing when one has no start", () => {
    const kids = [step("a", { state: "done", startedAtMs: 0, durationMs: 10_000, detailed: true }), step("b", { state: "done", startedAtMs: 5000, durationMs: 15_000, detailed: true })];
    const parent = step("p", { state: "done", durationMs: 20_000, parallel: true, children: kids });
    expect(attributionGap(parent, 0)).toBeNull();
    expect(attributionGap({ ...parent, durationMs: 45_000 }, 0)).toBe(25_000);
    expect(attributionGap({ ...parent, durationMs: 45_000, children: [...kids, step("c", { state: "done", durationMs: 1000 })] }, 0)).toBeNull();
  });

  it("expands detailed live steps unless the user chose, and sees a live step anywhere in the tree", () => {
    expect(anyStepActive([step("a", { state: "done", children: [step("b", { state: "waiting" })] })])).toBe(true);
    expect(anyStepActive([step("a", { state: "done" }), step("b", { state: "pending" })])).toBe(false);
    const running = step("r", { state: "running", children: [step("x")] });
    expect(isStepExpanded(running, new Map())).toBe(true);
    expect(isStepExpanded(running, new Map([["r", false]]))).toBe(false);
    expect(isStepExpanded(step("d", { state: "done", children: [step("x")] }), new Map())).toBe(false);
    expect(isStepExpanded(step("f", { state: "failed" }), new Map([["f", true]]))).toBe(false);
  });
});

describe("text form and timed lines", () => {
  it("writes the head, re-read, failure and warnings", () => {
    const c = card({ context: "fix abc", endedAtMs: 45_000, reread: { tone: "failed", text: "Relecture : 2 points" }, failure: "gate fermée", nodes: [step("a", { state: "done", durationMs: 40_000 })] });
    expect(timelineCardText(c, 99_000)).toBe("🔧 Merge · fix abc · 45 s\nRelecture : 2 points\n⚠ gate fermée\n⚠ non détaillée > 10 s : a (40 s)");
    expect(timelineCardText(card(), 3000)).toBe("🔧 Merge · 3,0 s");
  });

  it("reads timed lines into finished steps", () => {
    expect(parseTimedLines(["12.5s build release", "nope", "  3s test"])).toEqual([
      { ...blankStep("s0-build", "build"), sub: "release", state: "done", durationMs: 12_500 },
      { ...blankStep("s2-test", "test"), state: "done", durationMs: 3000 },
    ]);
  });
});

describe("the card controller", () => {
  const build = () => step("build", { children: [step("compile"), step("link")] });
  it("publishes each change as a new card", () => {
    const published: TimelineCardModel[] = [];
    let t = 100;
    const ctl = createTimelineCard(card({ nodes: [build(), step("tests")] }), (c) => published.push(c), () => t);
    expect(published).toHaveLength(1);
    ctl.begin("compile");
    t = 300;
    ctl.end("compile");
    ctl.note("tests", "lent");
    ctl.describe("tests", "vitest");
    ctl.setChildren("tests", [step("unit")]);
    ctl.begin("nowhere");
    expect(published).toHaveLength(7);
    expect(published[6]).not.toBe(published[5]);
    const compile = ctl.card.nodes[0]!.children[0]!;
    expect(compile).toMatchObject({ state: "done", startedAtMs: 100, endedAtMs: 300 });
    expect(ctl.card.nodes[1]).toMatchObject({ note: "lent", sub: "vitest", children: [{ id: "unit" }] });
    t = 900;
    ctl.close();
    expect(ctl.card.endedAtMs).toBe(900);
  });

  it("pins a failure on the failed step with children, skipping what was pending", () => {
    const nodes = [step("build", { state: "running", children: [step("compile", { state: "running" })] }), step("tests")];
    const ctl = createTimelineCard(card({ nodes }), () => {}, () => 5000);
    ctl.fail("compilation cassée", ["log: x"]);
    const [b, tests] = ctl.card.nodes;
    expect(b).toMatchObject({ state: "failed", note: "compilation cassée", endedAtMs: 5000 });
    expect(b!.children[0]).toMatchObject({ state: "failed", note: "" });
    expect(tests!.state).toBe("skipped");
    expect(ctl.card).toMatchObject({ failure: null, details: ["log: x"], endedAtMs: 5000 });
  });

  it("puts the failure on the card when no step ran or failed, and on the deeper of two leaves", () => {
    const idle = createTimelineCard(card({ nodes: [step("a", { state: "done" })] }), () => {}, () => 1);
    idle.fail("refusé");
    expect(idle.card.failure).toBe("refusé");
    const leaves = createTimelineCard(card({ nodes: [step("a", { state: "failed" }), step("b", { state: "done", children: [step("c", { state: "failed" })] })] }), () => {}, () => 1);
    leaves.fail("boom");
    expect(leaves.card.nodes[1]!.state).toBe("done");
    expect(leaves.card.nodes[1]!.children[0]!.note).toBe("boom");
    expect(leaves.card.nodes[0]!.note).toBe("");
  });
});
