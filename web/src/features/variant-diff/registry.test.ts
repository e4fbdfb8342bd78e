import { describe, expect, it } from "vitest";
import { alignedSegments, buildRegistryEngine, GAP_REGISTRY, normalizeGlobally, normalizeLines, type DiffEntry, type GapRegistry } from "./index";

const accepted = buildRegistryEngine(GAP_REGISTRY, "accepté");
const rule = (id: string) => accepted.norm.find((r) => r.id === id)!;
const alone = (id: string, text: string) => normalizeLines([text], [rule(id)], "", "", null, undefined, true);

describe("the delivered registry", () => {
  it("holds its level 1 and 2 entries, all accepted and compiled", () => {
    expect(GAP_REGISTRY.entrees.filter((e) => e.niveau === 1).map((e) => e.id)).toEqual(["F001", "F002"]);
    expect(accepted.norm.map((r) => r.id)).toEqual(Array.from({ length: 26 }, (_v, i) => `N${String(i + 1).padStart(3, "0")}`));
    expect([...accepted.formats]).toEqual([["outils", "F001"], ["arguments", "F002"]]);
    expect(accepted.skipped).toEqual([]);
    expect(buildRegistryEngine(GAP_REGISTRY, "proposé").norm).toEqual([]);
  });

  it("holds its 36 level-3 entries, P023 and P024 last, only full prints in the engine", () => {
    const prints = GAP_REGISTRY.entrees.filter((e) => e.niveau === 3);
    expect(prints.map((e) => e.id).slice(-3)).toEqual(["P036", "P023", "P024"]);
    expect(prints.length).toBe(36);
    expect(prints.filter((e) => e.statut === "accepté").map((e) => e.id)).toEqual(["P002", "P004", "P008", "P010", "P011", "P012", "P016", "P017", "P020", "P029", "P030"]);
    expect(prints.every((e) => e.statut === "accepté" || e.statut === "retiré")).toBe(true);
    expect([...accepted.prints]).toEqual([["système › ### Logs récents ({compte_logs} — activité, décisions)\u0000882ac8d6cf28c4c6", "P010"]]);
  });

  const examples = GAP_REGISTRY.entrees.flatMap((e) =>
    e.niveau === 2 && e.exemples
      ? [...e.exemples.doit.map((t) => [e.id, t, true] as const), ...e.exemples.ne_doit_pas.map((t) => [e.id, t, false] as const)]
      : [],
  );
  it.each(examples)("%s %s (changed: %s)", (id, text, changed) => {
    const out = alone(id, text);
    if (changed) expect(out).not.toEqual([text]);
    else expect(out).toEqual([text]);
  });

  it("skips a pattern that does not compile and says so", () => {
    const broken: GapRegistry = { ...GAP_REGISTRY, entrees: [{ id: "N999", niveau: 2, statut: "accepté", explication: "", motif: "(", jeton: "" }] };
    const engine = buildRegistryEngine(broken, "accepté");
    expect(engine.norm).toEqual([]);
    expect(engine.skipped.map((s) => s.id)).toEqual(["N999"]);
  });
});

describe("normalisation by scope", () => {
  const LOCK = "[uifx-preflight] ⚠️  verrou a9521acd.launch.lock repris : 1791360057s > claim_stale_s=60s, tenant sans carte (inconnu)";
  it.each<[string, string, string | null, string[], string[]]>([
    ["entree", "--- stderr ---", null, [LOCK, "suite"], ["suite"]],
    ["entree", "--- stdout ---", null, [LOCK, "suite"], [LOCK, "suite"]],
    ["resultat", "", "run_bash", ["en 120 ms, slot-4"], ["en {ms}, {slot}"]],
    ["resultat", "", "read_file", ["en 120 ms, slot-4"], ["en 120 ms, slot-4"]],
    ["action", "", "run_bash", ['run_bash {"command":"ls","reason":"x"}'], ['run_bash {"command":"ls"}']],
  ])("%s under %j with %s", (category, block, tool, lines, expected) => {
    const ids = new Set<string>();
    expect(normalizeLines(lines, accepted.norm, category, block, tool, ids)).toEqual(expected);
    expect(ids.size > 0).toBe(expected.join() !== lines.join());
  });

  it("keeps tokens literal and lets rows differing only by a normalisation be the same", () => {
    expect(normalizeGlobally("id 9f1b6c2e-0000-4000-8000-000000000001 à 09:12:03")).toBe("id {uuid} à {heure}");
    const result = (text: string): DiffEntry => ({ role: "tool_result", toolName: "run_bash", text });
    const [start] = alignedSegments([{ entries: [result("fait en 12 ms")] }, { entries: [result("fait en 30 ms")] }]);
    expect(start!.rows[0]!.cells.map((c) => c.kind)).toEqual(["ref", "same"]);
  });
});
