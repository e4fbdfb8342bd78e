import { describe, expect, it } from "vitest";
import { alignedSegments, alignSequences, commandSignature, mergeStepKeys, segmentEntries, segmentTitle, stepOfResult, type DiffEntry } from "./index";

const call = (command: string, extra: Record<string, unknown> = {}): DiffEntry => ({ role: "tool_use", toolName: "run_bash", text: JSON.stringify({ command, ...extra }, null, 2) });
const result = (text: string): DiffEntry => ({ role: "tool_result", toolName: "run_bash", text });
const say = (text: string): DiffEntry => ({ role: "assistant", text });
const user = (text: string): DiffEntry => ({ role: "user", text });
const step = (s: string) => [call(`python3 .kelvra/ke-fix-step.py start ${s}`), result(`ok\n  🔵 §${s} démarrée (10:0${s.length})\n`)];

describe("step markers", () => {
  it.each<[string, string | null, ReturnType<typeof stepOfResult>]>([
    ["🔵 §2.1 démarrée (09:12:03)", "python3 ke-fix-step.py start 2.1", { step: "2.1", at: "09:12:03" }],
    ["x\n   🔵 §3a_b-c démarrée ()", null, { step: "3a_b-c", at: null }],
    ["📍 jalon §1.3 émis (11:00)", "bash uifx-init.sh", { step: "1.3", at: "11:00" }],
    ["🔵 §2.1 démarrée (09:12)", "echo '🔵 §2.1 démarrée (09:12)'", null],
    ["🔵 §a démarrée (09:12)", null, null],
    ["voir 🔵 §2 démarrée (1)", null, null],
  ])("%j after %j", (text, callText, expected) => expect(stepOfResult(text, callText)).toEqual(expected));
});

describe("segments of one variant", () => {
  it("moves the marker's call into the new step and numbers repeated steps", () => {
    const sys: DiffEntry = { role: "system", text: "prompt" };
    const entries = [sys, user("go"), ...step("2.1"), say("fait"), call("echo '🔵 §9 démarrée (1)'"), result("🔵 §9 démarrée (1)"), ...step("2.1")];
    const segments = segmentEntries(entries);
    expect(segments.map((s) => [s.key, s.entries.length])).toEqual([["pre", 1], ["start", 1], ["2.1#1", 5], ["2.1#2", 2]]);
    expect(segments[2]!.entries[0]).toBe(entries[2]);
    expect(segments.map(segmentTitle)).toEqual(["Système", "Avant §1", "§2.1", "§2.1 ×2"]);
    const anchored = segmentEntries([{ ...call("x"), pending: true, anchor: { step: "4", at: null } }]);
    expect(anchored.map((s) => s.key)).toEqual(["4#1"]);
  });

  it("keeps each variant's order when merging step keys", () => {
    expect(mergeStepKeys([["start", "1#1", "3#1"], ["start", "2#1", "3#1", "4#1"], ["5#1", "1#1"]])).toEqual(["5#1", "start", "2#1", "1#1", "3#1", "4#1"]);
  });
});

describe("signatures", () => {
  it.each([
    ["cd web && FOO=1 npm test -- --run | tail -5", "npm test ; tail"],
    ["python3 -u scripts/ke-fix-step.py start 2.1", "python3 ke-fix-step.py start"],
    ["/usr/bin/git status; ls -la", "git status ; ls"],
    ["npx vitest run src\nsecond line", "npx vitest run"],
  ])("%j → %j", (command, signature) => expect(commandSignature(command)).toBe(signature));

  it("aligns sequences by a common subsequence, rows keeping their first element", () => {
    const rows = alignSequences([["a", "b", "c"], ["a", "x", "c"], ["b", "c", "d"]], (x, y) => x === y);
    expect(rows).toEqual([
      ["a", "a", null],
      ["b", null, "b"],
      [null, "x", null],
      ["c", "c", "c"],
      [null, null, "d"],
    ]);
  });
});

describe("aligned steps", () => {
  const kinds = (rows: ReturnType<typeof alignedSegments>[number]["rows"]) => rows.map((r) => r.cells.map((c) => c.kind).join(" "));

  it("pairs calls by signature, marks what differs, and a step one variant never reached", () => {
    const a = [user("go"), say("je regarde"), call("git status", { reason: "voir" }), call("ls"), result("propre"), result("a b"), ...step("2")];
    const b = [user("go"), say("je regarde"), call("ls"), call("git status", { reason: "autre" }), result("a b"), result("propre")];
    const [start, second] = alignedSegments([{ entries: a }, { entries: b }]);
    expect(start!.key).toBe("start");
    // Paired calls first: ls faces ls, then git status faces git status, its reason aside.
    expect(kinds(start!.rows)).toEqual(["ref same", "ref same", "ref same", "ref changed", "ref same", "ref same"]);
    expect(start!.rows[3]!.cells[1]!.entry).toBe(b[3]);
    expect(start!.rows[3]!.cells[1]!.refEntry).toBe(a[2]);
    expect(start!.rows[4]!.cells.map((c) => c.entry?.text)).toEqual(["a b", "a b"]);
    expect(start!.rows.map((r) => r.identical)).toEqual([true, true, true, false, true, true]);
    expect(second).toMatchObject({ key: "2#1", step: "2", reached: [true, false], refIndex: 0 });
    expect(kinds(second!.rows)).toEqual(["ref missing", "ref missing"]);
    expect(second!.rows.every((r) => r.identical)).toBe(true);
  });

  it("puts turns only one variant has on rows of their own", () => {
    const a = [user("go"), say("fini")];
    const b = [user("go"), say("question ?"), user("oui"), say("fini")];
    const [start] = alignedSegments([{ entries: a }, { entries: b }]);
    expect(kinds(start!.rows)).toEqual(["ref same", "ref changed", "missing added", "missing added"]);
    const c = [user("go"), user("encore"), say("fini")];
    const [other] = alignedSegments([{ entries: c }, { entries: b }]);
    expect(kinds(other!.rows)).toEqual(["ref same", "missing added", "ref changed", "ref same"]);
  });

  it("takes the first variant that reached a step as its reference", () => {
    const [start, s2] = alignedSegments([{ entries: [user("go")] }, { entries: [user("go"), ...step("2")] }]);
    expect(start!.refIndex).toBe(0);
    expect(s2).toMatchObject({ reached: [false, true], refIndex: 1 });
    expect(kinds(s2!.rows)).toEqual(["missing ref", "missing ref"]);
  });
});
