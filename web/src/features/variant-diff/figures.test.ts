import { describe, expect, it } from "vitest";
import { alignedSegments, comparisonStats, fingerprint, formatChars, formatCost, formatDuration, formatNumber, splitNumber, type DiffEntry } from "./index";

// Written with escapes so that the special spaces are checked byte by byte.
const NB = "\u00A0";
const NN = "\u202F";

describe("number forms", () => {
  it.each<[number | null, number, string]>([
    [null, 2, "—"],
    [Number.NaN, 2, "—"],
    [0, 2, "-"],
    [0.004, 2, `${NB}.${NB}0`],
    [-0.004, 2, `-${NB}.${NB}0`],
    [0.05, 2, `${NB}.${NB}5`],
    [0.5, 2, `${NB}.50`],
    [1.5, 2, "1.50"],
    [9.994, 2, "9.99"],
    [12345.6, 2, `12${NN}346`],
    [-1234567, 0, `-1${NN}234${NN}567`],
    [3, 0, "3"],
  ])("%s with %i decimals", (value, decimals, expected) => {
    expect(Array.from(formatNumber(value, decimals)).map((c) => c.codePointAt(0))).toEqual(Array.from(expected).map((c) => c.codePointAt(0)));
  });

  it("splits figures from 10 into a main and a faded part", () => {
    expect(splitNumber(12345.678, 2)).toEqual({ main: `12${NN}345`, faded: ".68" });
    expect(splitNumber(-10, 1)).toEqual({ main: "-10", faded: ".0" });
    expect(splitNumber(9.5, 2)).toEqual({ main: "9.50", faded: "" });
    expect(splitNumber(12, 0)).toEqual({ main: "12", faded: "" });
  });

  it.each([
    [formatDuration(0), { text: "-", unit: "", prominence: "zero" }],
    [formatDuration(65_000), { text: "65", unit: "s", prominence: "high" }],
    [formatDuration(12_300), { text: "12", unit: "s", prominence: "normal" }],
    [formatDuration(1_500), { text: "1.5", unit: "s", prominence: "low" }],
    [formatDuration(-1), { text: "—", unit: "", prominence: "unknown" }],
    [formatCost(12.4), { text: "12", unit: " cts", prominence: "high" }],
    [formatCost(0.42), { text: `${NB}.42`, unit: " cts", prominence: "low" }],
    [formatCost(undefined), { text: "—", unit: "", prominence: "unknown" }],
    [formatChars(0), { text: "-", unit: "", prominence: "zero" }],
    [formatChars(2_345), { text: "2.3", unit: "k", prominence: "normal" }],
  ])("%#", (figure, expected) => expect(figure).toEqual(expected));
});

describe("statistics", () => {
  it("counts messages, calls, characters, time and cost per step, in total and running", () => {
    const call = (command: string, durationMs?: number): DiffEntry => ({ role: "tool_use", toolName: "run_bash", text: JSON.stringify({ command }, null, 2), meta: durationMs === undefined ? undefined : { durationMs } });
    const marker: DiffEntry = { role: "tool_result", toolName: "run_bash", text: "🔵 §2 démarrée (1)" };
    const a: DiffEntry[] = [{ role: "user", text: "go" }, { role: "assistant", text: "ok", meta: { costCents: 1.5 } }, call("python3 ke-fix-step.py 2", 200), marker];
    const b: DiffEntry[] = [{ role: "user", text: "go" }, { role: "assistant", text: "oui" }];
    const segments = alignedSegments([{ entries: a }, { entries: b }]);
    const stats = comparisonStats(segments, 2);
    expect(stats.perSegment[0]).toEqual([
      { messages: 2, toolCalls: 0, chars: 4, durationMs: null, costCents: 1.5 },
      { messages: 2, toolCalls: 0, chars: 5, durationMs: null, costCents: null },
    ]);
    expect(stats.totals[0]).toMatchObject({ messages: 4, toolCalls: 1, durationMs: 200, costCents: 1.5 });
    expect(stats.running[0]![0]!.messages).toBe(2);
    expect(stats.lastStep).toEqual(["§2", null]);
  });

  it.each([
    ["", "cbf29ce484222325"],
    ["a", "af63dc4c8601ec8c"],
    ["foobar", "85944171f73967e8"],
  ])("fingerprints %j as %s", (text, hex) => expect(fingerprint(text)).toBe(hex));
});
