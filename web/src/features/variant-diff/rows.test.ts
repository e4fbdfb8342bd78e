import { describe, expect, it } from "vitest";
import recorded from "./fixtures/two-variants.json";
import { alignedSegments, argumentsSummary, classCounts, entryPreview, gapReport, gapsByEntry, judgedFingerprint, nextRowToVisit, previewLabel, rawPreview, rowClass, unitMap, type DiffEntry, type Judgement, type StepSegment } from "./index";

const A = recorded.A as DiffEntry[];
const B = recorded.B as DiffEntry[];
const sources = [{ label: "A", entries: A }, { label: "B", entries: B }];

function context(judgements: Judgement[] = [], entries = [A, B]) {
  const report = gapReport({ A: entries[0]!, B: entries[1]! });
  return {
    labels: ["A", "B"],
    gaps: gapsByEntry(report, ["A", "B"]),
    entryIndex: entries.map((list) => new Map(list.map((e, i) => [e, i]))),
    units: unitMap([{ label: "A", entries: entries[0]! }, { label: "B", entries: entries[1]! }]),
    judgements: new Map(judgements.map((j) => [j.rangee, j])),
  };
}

describe("model units", () => {
  it("numbers rounds and keeps units across sources, an added call getting its own", () => {
    const units = unitMap(sources);
    const of = (label: string, e: DiffEntry) => units.get(label)!.get(e)?.unit;
    expect(A.filter((e) => e.role !== "system" && e.role !== "user").map((e) => of("A", e))).toEqual([
      "1#1/1/u1", "1#1/1/u1", "1#1/2/a1", "1#1/2/u1", "1#1/2/u1", "2#1/1/u1", "2#1/1/u1", "2#1/2/a1", "2#1/2/u1", "2#1/2/u1",
    ]);
    // B lists "ls src" before the read: a unit of its own after the last matched round.
    expect([4, 5, 6, 7, 8].map((i) => of("B", B[i]!))).toEqual(["1#1/2/a1", "1#1/2+1/u1", "1#1/2+1/u1", "1#1/2/u1", "1#1/2/u1"]);
  });

  it("stay stable when a variant gains an unrelated entry", () => {
    const before = unitMap(sources);
    const grown = [...A.slice(0, 6), { role: "user", text: "une remarque" } as DiffEntry, ...A.slice(6)];
    const after = unitMap([{ label: "A", entries: grown }, { label: "B", entries: B }]);
    for (const e of B) expect(after.get("B")!.get(e)?.unit).toBe(before.get("B")!.get(e)?.unit);
  });
});

describe("row classes", () => {
  const segments = alignedSegments(sources);
  const classOf = (segs: StepSegment[], ctx: ReturnType<typeof context>) => classCounts(segs, (row, seg) => rowClass(row, seg, ctx));

  it("classes the recorded rows: equal, added, open differences and accepted normalisations", () => {
    const counts = classOf(segments, context());
    expect(counts.rows).toBe(segments.reduce((n, s) => n + s.rows.length, 0));
    expect(counts.keys.eq).toContain("pre:0");
    // "diff en 12 ms" and "diff en 40 ms" differ only by N007: ok, not eq.
    const last = segments.at(-1)!;
    const resultRow = last.rows.findIndex((r) => r.cells[0]!.entry?.text === "diff en 12 ms");
    expect(counts.keys.ok).toContain(`${last.key}:${resultRow}`);
    const sayRow = last.rows.findIndex((r) => r.cells[0]!.entry?.text === "Je corrige.");
    expect(counts.keys.ne).toContain(`${last.key}:${sayRow}`);
  });

  it("takes a reader's verdict while its fingerprints hold, and drops it when a text moves", () => {
    const last = segments.at(-1)!;
    const row = last.rows.find((r) => r.cells[0]!.entry?.text === "Je corrige.")!;
    const unit = unitMap(sources).get("A")!.get(row.cells[0]!.entry!)!.unit;
    const judged = (b: string): Judgement => ({ rangee: unit, verdict: "divergent", empreintes: { A: judgedFingerprint(row.cells[0]!.entry!), B: b } });
    expect(rowClass(row, last, context([judged(judgedFingerprint(row.cells[1]!.entry!))]))).toBe("dv");
    expect(rowClass(row, last, context([judged("0000000000000000")]))).toBe("ne");
  });
});

describe("rows to visit", () => {
  it.each<[number[], number, 1 | -1, number]>([
    [[100, 300, 500], 300, 1, 2],
    [[100, 300, 500], 302, 1, 2],
    [[100, 300, 500], 600, 1, 0],
    [[100, 300, 500], 300, -1, 0],
    [[100, 300, 500], 50, -1, 2],
    [[], 0, 1, -1],
  ])("%j from %d going %d", (centres, centre, dir, expected) => expect(nextRowToVisit(centres, centre, dir)).toBe(expected));
});

describe("previews", () => {
  it.each<[DiffEntry, string, string]>([
    [{ role: "tool_use", toolName: "run_bash", text: JSON.stringify({ command: "\n  make test\nsuite" }) }, "run_bash", "make test"],
    [{ role: "tool_use", text: JSON.stringify(JSON.stringify({ path: "a.ts" })) }, "?", "a.ts"],
    [{ role: "tool_result", toolName: "run_bash", text: "ok\n🔵 §2 démarrée (10:00)" }, "↳ run_bash", "🔵 §2 démarrée"],
    [{ role: "tool_result", toolName: "run_bash", text: "[no sandbox] x\n--- stdout ---\n  résultat  " }, "↳ run_bash", "résultat"],
    [{ role: "assistant", text: "\n\nBonjour" }, "A", "Bonjour"],
  ])("%j", (entry, label, preview) => {
    expect(previewLabel(entry)).toBe(label);
    expect(entryPreview(entry)).toBe(preview);
  });
  it("summarises arguments and shows raw records decoded", () => {
    expect(argumentsSummary(JSON.stringify({ limit: 3 }))).toBe("3");
    const e: DiffEntry = { role: "tool_use", text: "", raw: { name: "run_bash", arguments: JSON.stringify({ command: "a\nb" }) } };
    expect(rawPreview(e)).toBe('{ "name": "run_bash", "arguments": { "command": "a b" } }');
  });
});
