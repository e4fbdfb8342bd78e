import { describe, expect, it } from "vitest";
import { canonicalPretty, fingerprint, gapReport, gapsByEntry, GAP_REGISTRY, textBlocks, type DiffEntry, type GapRegistry } from "./index";

const sys = (text: string): DiffEntry => ({ role: "system", text });
const call = (command: string): DiffEntry => ({ role: "tool_use", toolName: "run_bash", text: JSON.stringify({ command }, null, 2) });
const result = (text: string): DiffEntry => ({ role: "tool_result", toolName: "run_bash", text });
const tools = (list: unknown[]): DiffEntry => ({ role: "tools", text: JSON.stringify(list) });

describe("fingerprint", () => {
  it.each([
    ["", "cbf29ce484222325"],
    ["a", "af63dc4c8601ec8c"],
    ["foobar", "85944171f73967e8"],
  ])("%j → %s", (text, hex) => expect(fingerprint(text)).toBe(hex));
});

describe("blocks and canonical forms", () => {
  it("cuts at title lines and numbers a repeated heading", () => {
    const text = "intro\n## Étape\nun\n<<<DOC path=\"a/b.md\"\nx\n<<<END_DOC>>>\n--- stderr ---\n<ke_fix_refs_posees x>\n</ke_fix_refs_posees>\n## Étape\ndeux";
    expect(textBlocks(text).map((b) => [b.title, b.start])).toEqual([
      ["(début)", 0], ["## Étape", 1], ["<DOC a/b.md>", 3], ["(fin DOC)", 5], ["--- stderr ---", 6],
      ["<ke_fix_refs_posees>", 7], ["(fin ke_fix_refs_posees)", 8], ["## Étape", 9],
    ]);
    const r = gapReport({ A: [sys(text)], B: [sys(text.replace("deux", "trois"))] });
    expect(r.ecarts.map((g) => g.ancre)).toEqual(["système › ## Étape #2"]);
  });
  it("writes pretty canonical JSON with sorted keys and empty containers", () => {
    expect(canonicalPretty({ b: [], a: { d: 1, c: {} } })).toBe('{\n  "a": {\n    "c": {},\n    "d": 1\n  },\n  "b": []\n}');
  });
});

describe("gap report", () => {
  it("accepts a uuid in a run_bash result by N003 and counts the rule", () => {
    const r = gapReport({
      B: [call("ls"), result("id 9f1b6c2e-0000-4000-8000-000000000002")],
      A: [call("ls"), result("id 9f1b6c2e-0000-4000-8000-000000000001")],
    });
    expect(r.reference).toBe("A");
    expect(r.ecarts.map((g) => [g.ancre, g.statut, g.ids])).toEqual([["résultat › run_bash {\"command\":\"ls\"} › (début)", "accepte", ["N003"]]]);
    expect(r.parRegle.N003).toBe(1);
    expect(r.comptes).toEqual({ non_resolu: 0, propose: 0, accepte: 1 });
    expect(r.actions).toEqual({ B: 1 });
    expect(r.ecarts[0]!.versions).toEqual([{ texte: "id {uuid}", variantes: ["A", "B"], entrees: { A: { index: 1, debut: 0 }, B: { index: 1, debut: 0 } } }]);
    expect([...gapsByEntry(r, ["A", "B"]).keys()]).toEqual(["0:1", "1:1"]);
  });

  it("classes by a level-3 print, a proposed rule, or leaves it open", () => {
    const sources = { A: [sys("## Titre\nvaleur 1")], B: [sys("## Titre\nvaleur 2")] };
    const open = gapReport(sources);
    expect(open.ecarts.map((g) => [g.statut, g.ids])).toEqual([["non_resolu", []]]);
    const gap = open.ecarts[0]!;
    const withPrint = (statut: "accepté" | "proposé"): GapRegistry => ({
      ...GAP_REGISTRY,
      entrees: [...GAP_REGISTRY.entrees, { id: "P900", niveau: 3, statut, explication: "", ancre: gap.ancre, empreinte: gap.empreinte }],
    });
    expect(gapReport(sources, withPrint("accepté")).ecarts.map((g) => [g.statut, g.ids])).toEqual([["accepte", ["P900"]]]);
    expect(gapReport(sources, withPrint("proposé")).ecarts.map((g) => [g.statut, g.ids])).toEqual([["propose", ["P900"]]]);
    const rule: GapRegistry = {
      ...GAP_REGISTRY,
      entrees: [...GAP_REGISTRY.entrees, { id: "N900", niveau: 2, statut: "proposé", explication: "", portee: [{ categorie: "systeme" }], motif: "valeur \\d", jeton: "{v}" }],
    };
    const proposed = gapReport(sources, rule);
    expect(proposed.ecarts.map((g) => [g.statut, g.ids])).toEqual([["propose", ["N900"]]]);
    expect(proposed.parRegle.N900).toBe(1);
  });

  it("drops the stale-lock line only under the stderr block", () => {
    const lock = "[uifx-preflight] ⚠️  verrou a9521acd.launch.lock repris : 1791360057s > claim_stale_s=60s, tenant sans carte (inconnu)";
    const user = (text: string): DiffEntry => ({ role: "user", text });
    expect(gapReport({ A: [user(`--- stderr ---\n${lock}`)], B: [user("--- stderr ---")] }).ecarts.map((g) => [g.statut, g.ids])).toEqual([["accepte", ["N026"]]]);
    expect(gapReport({ A: [user(`--- stdout ---\n${lock}`)], B: [user("--- stdout ---")] }).ecarts.map((g) => g.statut)).toEqual(["non_resolu"]);
  });

  it("reads a block missing in one variant as absent, a result missing in one as no gap", () => {
    const r = gapReport({ A: [sys("x\n## Seul"), call("ls"), result("ok")], B: [sys("x"), call("ls")], C: [sys("x"), call("ls")] });
    expect(r.ecarts.map((g) => [g.ancre, g.versions.map((v) => [v.texte, v.variantes])])).toEqual([
      ["système › ## Seul", [["## Seul", ["A"]], ["(absent)", ["B", "C"]]]],
    ]);
  });

  it("compares tool schemas decoded across wire shapes, extras on their own unit", () => {
    const params = { type: "object", properties: { path: { type: "string" } } };
    const chat = tools([{ type: "function", function: { name: "read_file", description: "Lit", parameters: params, strict: false } }]);
    const anthropic = tools([{ name: "read_file", description: "Lit", input_schema: params }]);
    const r = gapReport({ A: [chat], B: [anthropic] });
    expect(r.ecarts.map((g) => [g.ancre, g.statut, g.versions.map((v) => v.texte)])).toEqual([
      ["schémas › clés hors forme", "non_resolu", ["read_file.function.strict = false", ""]],
    ]);
    // A list that does not decode is compared raw, under its own unit.
    expect(gapReport({ A: [tools([])], B: [{ role: "tools", text: "{" }] }).ecarts.map((g) => g.ancre)).toEqual(["schémas › clés hors forme", "schémas"]);
  });

  it("skips a rule that does not compile and names it", () => {
    const broken: GapRegistry = { ...GAP_REGISTRY, entrees: [...GAP_REGISTRY.entrees, { id: "N901", niveau: 2, statut: "accepté", explication: "", motif: "[", jeton: "" }] };
    const r = gapReport({ A: [sys("a")], B: [sys("b")] }, broken);
    expect(r.ignores.map((i) => i.id)).toEqual(["N901"]);
    expect(r.comptes.non_resolu).toBe(1);
  });

  it("has no gaps with one label", () => {
    expect(gapReport({ A: [sys("x")] })).toMatchObject({ reference: "A", ecarts: [] });
  });
});
