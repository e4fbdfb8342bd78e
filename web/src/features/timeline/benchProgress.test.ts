import { describe, expect, it } from "vitest";
import { benchRunMode, markerFields, parseBenchProgress, stripBenchMarkers } from "./benchProgress";
import { childrenTimeMs, formatStepDuration, isUndetailedLong, attributionGap, type StepNode } from "./timelineModel";

const mk = (fields: string) => `::ke-bench:: ${fields}`;
const out = (...lines: string[]) => lines.join("\n");

describe("bench marker lines", () => {
  it("reads key=value words, decoding percent escapes and keeping broken ones", () => {
    expect(markerFields(mk("step=build%20web detail=50%ZZ ts=12 =x bare"))).toEqual({ step: "build web", detail: "50%ZZ", ts: "12" });
    expect(markerFields("::ke-bench::")).toBeNull();
    expect(markerFields("texte")).toBeNull();
    expect(stripBenchMarkers(`a\r\n${mk("step=x")}\r\nb`)).toBe("a\nb");
  });
});

describe("bench progress", () => {
  it("fails a running step when the job exits 3 without a verdict", () => {
    const card = parseBenchProgress(out(mk("ts=1000 run=chir id8=abcd1234"), mk("ts=2000 step=tests status=running")), { jobStartedAtMs: 500, jobEndedAtMs: 9000, jobExit: 3 })!;
    expect(card.nodes[0]).toMatchObject({ label: "tests", state: "failed", endedAtMs: 9000 });
    expect(card.failure).toBe("sortie sans verdict (exit 3)");
    expect(card).toMatchObject({ icon: "🔬", title: "Banc chirurgie", startedAtMs: 500, endedAtMs: 9000, context: "chir · abcd1234" });
  });

  it.each([
    ["dry-run ok", "done", null],
    ["ok", "done", null],
    ["joué", "done", null],
    ["KO", "failed", "BENCH KO"],
  ])("a verdict %j closes the running steps as %s", (verdict, state, failure) => {
    const card = parseBenchProgress(out(mk("ts=1 step=a status=running"), mk("ts=2 step=b status=running"), mk(`ts=5 verdict=${encodeURIComponent(verdict)}`)))!;
    expect(card.nodes[0]!.state).toBe(state);
    expect(card.nodes[0]!.children[0]).toMatchObject({ state, endedAtMs: 5 });
    expect(card.failure).toBe(failure);
    expect(card.endedAtMs).toBe(5);
  });

  it("closes an open step with the steps above it, and makes a node of a done line with a duration", () => {
    const card = parseBenchProgress(
      out(mk("ts=1000 step=a status=running"), mk("ts=1500 step=b status=running"), mk("ts=4000 step=a status=done"), mk("ts=10000 step=lint duration=2.5 detail=propre")),
    )!;
    expect(card.nodes.map((n) => [n.label, n.state])).toEqual([
      ["a", "done"],
      ["lint", "done"],
    ]);
    expect(card.nodes[0]!.children[0]).toMatchObject({ label: "b", state: "done", endedAtMs: 4000 });
    expect(card.nodes[1]).toMatchObject({ startedAtMs: 7500, endedAtMs: 10000, durationMs: 2500, sub: "propre" });
  });

  it("runs variants side by side under their step, with phases, and counts overlapping time once", () => {
    const card = parseBenchProgress(
      out(
        mk("ts=0 step=variantes status=running"),
        mk("ts=0 variant=v1 phase=build chat=c1"),
        mk("ts=1000 variant=v2 phase=build"),
        mk("ts=4000 variant=v1 phase=test"),
        mk("ts=6000 variant=v1 status=stopped phase=test reason=fini"),
        mk("ts=8000 variant=v2 status=stopped"),
        mk("ts=8000 step=variantes status=done"),
      ),
    )!;
    const step = card.nodes[0]!;
    expect(step.parallel).toBe(true);
    const [v1, v2] = step.children;
    expect(v1).toMatchObject({ state: "done", sub: "phase test · fini", endedAtMs: 6000 });
    expect(v1!.children.map((c) => [c.label, c.state, c.detailed])).toEqual([
      ["phase build", "done", true],
      ["phase test", "done", true],
    ]);
    expect(v2).toMatchObject({ state: "done", endedAtMs: 8000 });
    expect(childrenTimeMs(step, 0)).toBe(8000);
    expect(attributionGap(step, 0)).toBeNull();
  });

  it("fails an orphaned job's running steps with the registry text", () => {
    const card = parseBenchProgress(mk("ts=3000 step=x status=running"), { jobStartedAtMs: 1000, orphan: true })!;
    expect(card.nodes[0]).toMatchObject({ state: "failed", endedAtMs: 3000 });
    expect(card.failure).toBe("job introuvable au registre — sortie partielle, fin inconnue");
    expect(parseBenchProgress("rien", {})).toBeNull();
  });
});

describe("bench run detection", () => {
  const call = (command: string, over: Record<string, unknown> = {}) => ({ name: "run_bash", input: { command }, status: "success", result: "", ...over });
  it.each([
    [call("python3 ke-fix-chirurgie.py bench --help"), null],
    [call("python3 'ke-fix-chirurgie.py' bench -h"), null],
    [call("python3 ke-fix-chirurgie.py bench", { result: mk("step=a") }), "foreground"],
    [call("python3 ke-fix-chirurgie.py bench"), null],
    [call("python3 ke-fix-chirurgie.py bench", { input: { command: "python3 ke-fix-chirurgie.py bench", background: true } }), "background"],
    [call("python3 ke-fix-chirurgie.py bench", { input: { command: "x ke-fix-chirurgie.py bench", background: true }, status: "rejected" }), null],
    [call("ls", { result: "Moved to background by user. bg_id=bg-1" }), null],
    [call("echo", { result: mk("step=a") }), "foreground"],
  ])("%o is %s", (ev, mode) => {
    expect(benchRunMode(ev as any)).toBe(mode);
  });
});

describe("timing of a step", () => {
  const leaf = (over: Partial<StepNode>): StepNode => ({ id: "n", label: "l", state: "done", startedAtMs: 0, endedAtMs: 12_000, durationMs: null, sub: "", note: "", children: [], parallel: false, detailed: false, ...over });
  it("warns of a leaf that lasted 12 s, never of a skipped one", () => {
    expect(isUndetailedLong(leaf({}), 0)).toBe(true);
    expect(isUndetailedLong(leaf({ state: "skipped" }), 0)).toBe(false);
    expect(isUndetailedLong(leaf({ endedAtMs: 9000 }), 0)).toBe(false);
  });

  it.each([
    [2500, "2,5 s"],
    [12_400, "12 s"],
    [75_000, "1:15"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatStepDuration(ms)).toBe(text);
  });

  it("finds the time no child declares", () => {
    const parent = leaf({ endedAtMs: 20_000, children: [leaf({ endedAtMs: 5000 })] });
    expect(attributionGap(parent, 0)).toBe(15_000);
    expect(attributionGap(leaf({ endedAtMs: 4000, children: [leaf({ endedAtMs: 6000 })] }), 0)).toBe(-2000);
  });
});
