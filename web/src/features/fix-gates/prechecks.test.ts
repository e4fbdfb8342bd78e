import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { isFinalGate } from "./freeQuestion";
import {
  combineGateRefusals,
  emitGateProgress,
  finalGateCardText,
  formRefusalReason,
  mergeRefusalText,
  onGateProgress,
  pregateValidation,
  recordGateAnswered,
  recordVerdictWritten,
  summarizeExitLines,
  validatorChecklist,
  withValidationProgress,
  type GateProgress,
  type ValidatorRunner,
} from "./prechecks";
import { fixRepositoryFor, pickFixRepository, resetFixRepositoriesForTests, switchToDesktopAllowed, type FixRepoPorts } from "./repoTarget";

const GATE = { branch: "is/3-clics-perdus-1a2b3c4d", id8: "1A2B3C4D " };
const runner = (code: number, output: string): ValidatorRunner => async () => ({ available: true, reason: "", code, output });

describe("validator output", () => {
  it.each([
    ["• exit 26 — x", "• exit 26 — x"],
    ["avant\n• exit 3 — tests KO\n• exit 3 — tests KO\n• exit 4 — lint", "exit 3 — tests KO · exit 4 — lint"],
    ["\n  première ligne\nseconde", "première ligne"],
  ])("summarizes %j", (output, expected) => expect(summarizeExitLines(output)).toBe(expected));

  it("reads checklist lines against the exit lines", () => {
    const out = "[tests] ❌ rc 3\n[lint] ❌ 2 défaut(s) REFUSERAIT\n[doc] ⚠️ à relire\n[ok] ✅ propre\n[ok] ✅ propre\n• exit 3 — tests KO";
    expect(validatorChecklist(out, false)).toEqual([
      { id: "v0", label: "tests", sub: "rc 3", state: "failed" },
      { id: "v1", label: "lint", sub: "récapitulatif · 2 défaut(s) REFUSERAIT", state: "done" },
      { id: "v2", label: "doc", sub: "⚠️ à relire", state: "done" },
      { id: "v3", label: "ok", sub: "propre", state: "done" },
    ]);
    expect(validatorChecklist(out, true)[0]).toEqual({ id: "v0", label: "tests", sub: "non bloquant · rc 3", state: "done" });
    // Without a code, shared stems tie a line to its exit line.
    expect(validatorChecklist("[x] ❌ migration schéma absente\n• exit 5 — schéma de migration absent", false)[0]!.state).toBe("failed");
    expect(validatorChecklist("[x] ❌ rc 9\n• exit 5 — autre", false)[0]!.state).toBe("done");
  });

  it("composes the merge refusal with its optional lines", () => {
    const text = mergeRefusalText("1a2b3c4d", "🛑 REFUS (23) décision manquante\n• exit 23 — proof_before_sha256 absent", true).split("\n");
    expect(text[0]).toBe("## 🔴 CARTE DE MERGE REFUSÉE — `1a2b3c4d`");
    expect(text[2]).toBe("> Cause : exit 23 — proof_before_sha256 absent");
    expect(text[4]).toMatch(/^Fix garé : dégarer SANS retravail \(`python3 scripts\/ke-fix-park-ready.py 1a2b3c4d --unpark`\)/);
    expect(text[5]).toMatch(/^Refus \(23\) que TU lèves seul/);
    expect(text[6]).toMatch(/^Capture AVANT manquante/);
    expect(mergeRefusalText("1a2b3c4d", "• exit 4 — lint", false).split("\n")).toHaveLength(5);
  });

  it("takes a form refusal's cause after its « invalide — »", () => {
    expect(formRefusalReason("ligne\nask_user.gate invalide —   sujet manquant\nsuite")).toBe("sujet manquant");
    expect(formRefusalReason("  autre refus  ")).toBe("autre refus");
  });

  it("recognises the app's final gate and its card", () => {
    expect(isFinalGate({ id: "kefix-final-gate-1" })).toBe(true);
    expect(finalGateCardText({ id: "kefix-final-gate-1", input: { app_gate_card: "  carte  " } })).toBe("carte");
    expect(finalGateCardText({ id: "toolu_1", input: { app_gate_card: "carte" } })).toBeNull();
    expect(finalGateCardText({ id: "kefix-final-gate-2", input: { app_gate_card: 3 } })).toBeNull();
  });
});

describe("pre-gate validation", () => {
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["branch outside is/", { ...GATE, branch: "main" }],
    ["7-character id8", { ...GATE, id8: "1a2b3c4" }],
    ["final checklist", { ...GATE, final_checklist: true }],
    ["checkout gate", { ...GATE, gate_kind: "checkout" }],
  ])("runs no validator for a %s", async (_n, gate) => {
    const run = vi.fn(runner(1, "• exit 1 — x"));
    expect(await pregateValidation(gate, "/p", run)).toBeNull();
    expect(run).not.toHaveBeenCalled();
  });

  it("passes exit 26 only with tolerance, and quotes the last 60 lines otherwise", async () => {
    expect(await pregateValidation(GATE, "/p", runner(26, "• exit 26 — attente"), [26])).toBeNull();
    const refused = (await pregateValidation(GATE, "/p", runner(26, "• exit 26 — attente")))!.split("\n");
    expect(refused[0]).toBe("ask_user.gate invalide — validation pré-gate : §4.4 REFUSERAIT ce merge (exit 26).");
    expect(refused[3]).toBe("• exit 26 — attente");
    const empty = (await pregateValidation(GATE, "/p", runner(2, "  \n")))!;
    expect(empty).toContain("\n(le verbe n’a rien imprimé)\n");
    const long = (await pregateValidation(GATE, "/p", runner(1, Array.from({ length: 80 }, (_, i) => `l${i}   `).join("\n"))))!.split("\n");
    expect(long.slice(3, -1)).toEqual(Array.from({ length: 60 }, (_, i) => `l${i + 20}`));
  });

  it("gives the runner the identity and lets an unavailable or failing runner pass", async () => {
    const run = vi.fn(runner(0, ""));
    await pregateValidation({ ...GATE, multi_commit_authorization: " user «oui» " }, "/p", run);
    expect(run).toHaveBeenCalledWith({ branch: "is/3-clics-perdus-1a2b3c4d", id8: "1a2b3c4d", projectPath: "/p", multiCommitAuthorization: "user «oui»" });
    expect(await pregateValidation(GATE, "/p", async () => ({ available: false, reason: "absent", code: 0, output: "" }))).toBeNull();
    expect(await pregateValidation(GATE, "/p", () => Promise.reject(new Error("boum")))).toBeNull();
    expect(console.warn).toHaveBeenCalledWith("[ke-fix] validation pré-gate NON jouée —", "runner en échec (boum)");
  });

  it("joins several refusals into one text", () => {
    expect(combineGateRefusals(null, "", undefined)).toBeNull();
    expect(combineGateRefusals(null, "seul")).toBe("seul");
    expect(combineGateRefusals("a", null, "b", "c")).toBe(
      "ask_user.gate REFUSÉ — 3 défauts, tous lisibles AU MÊME INSTANT. Corrige-les TOUS avant de re-poser : rien n’est enrôlé, rien n’est muté.\n\na\n\nb\n\nc",
    );
  });

  it("reports validation progress to the one listener of the call, a throwing one ignored", async () => {
    const call = {};
    const events: GateProgress[] = [];
    const release = onGateProgress(call, (e) => events.push(e));
    await withValidationProgress(call, runner(26, "• exit 26 — attente"))({ branch: "b", id8: "i", projectPath: "/p" });
    expect(events).toEqual([
      { step: "validation", phase: "begin" },
      { step: "validation", phase: "end", ok: true, output: "• exit 26 — attente" },
    ]);
    await expect(withValidationProgress(call, () => Promise.reject(new Error("non")))({ branch: "b", id8: "i", projectPath: "/p" })).rejects.toThrow("non");
    expect(events.at(-1)).toEqual({ step: "validation", phase: "end", ok: false, output: "non" });
    release();
    onGateProgress(call, () => {
      throw new Error("listener");
    });
    expect(() => emitGateProgress(call, { step: "forme", phase: "begin" })).not.toThrow();
  });
});

describe("gate park events", () => {
  let shell: FakeShell;
  beforeEach(() => (shell = installFakeShell({ append_park_event: () => null })));
  afterEach(() => shell.uninstall());
  const entries = () => shell.calls.filter((c) => c.cmd === "append_park_event").map((c) => (c.args as { entry: Record<string, unknown> }).entry);

  it("records the answer and the verdict write, not a skipped one", async () => {
    recordGateAnswered({ convId: "c1", kind: "merge", result: "answered", options: ["Merger", { label: "Annuler" }], answer: "Annuler", verdict: "annuler" });
    recordGateAnswered({ convId: "c1", kind: "ask", result: "answered", options: [{ value: "A" }], answer: "autre chose", verdict: null });
    recordVerdictWritten("c1", { status: "skipped" });
    recordVerdictWritten("c1", { status: "written", expected: "merger", reread: "merger" });
    await Promise.resolve();
    expect(entries()).toMatchObject([
      { event: "gate_answered", conv_id: "c1", kind: "merge", option_count: 2, choice_index: 1, choice_label: "Annuler", free_text: null, verdict: "annuler" },
      { event: "gate_answered", kind: "ask", choice_index: null, choice_label: null, free_text: "autre chose" },
      { event: "gate_verdict_written", status: "written", expected: "merger", reread: "merger" },
    ]);
  });
});

describe("fix repository", () => {
  beforeEach(() => resetFixRepositoriesForTests());
  const ports = (over: Partial<FixRepoPorts>): FixRepoPorts => ({ exists: async () => false, resolveDesktopRepo: async () => null, switchAllowed: () => true, ...over });
  const store = () => {
    const notes: string[] = [];
    return { convId: "c1", notes, appendSystemMessage: (t: string) => notes.push(t) };
  };

  it("works here without the marker when the desktop repository cannot be resolved", async () => {
    const s = store();
    const open = vi.fn();
    expect(await pickFixRepository(s, "/home/u/proj/", open, ports({}))).toBe("/home/u/proj");
    expect(open).not.toHaveBeenCalled();
    expect(s.notes).toEqual([]);
    expect(fixRepositoryFor("c1", "/other")).toBe("/home/u/proj");
    expect(fixRepositoryFor("c2", "/other")).toBe("/other");
  });

  it("keeps the project with the marker, switches or names the desktop repository otherwise", async () => {
    const resolve = vi.fn(async () => "/srv/desk\\app/");
    expect(await pickFixRepository(store(), "/p", vi.fn(), ports({ exists: async (_p, path) => path === "/p/scripts/lib/ke-fix-repo.json", resolveDesktopRepo: resolve }))).toBe("/p");
    expect(resolve).not.toHaveBeenCalled();
    const s = store();
    const open = vi.fn();
    expect(await pickFixRepository(s, "/p", open, ports({ resolveDesktopRepo: resolve }))).toBe("/srv/desk\\app/");
    expect(open).toHaveBeenCalledWith("/srv/desk\\app/");
    expect(s.notes).toEqual(["📂 app"]);
    const r = store();
    await pickFixRepository(r, "/p", open, ports({ resolveDesktopRepo: resolve, switchAllowed: () => false }));
    expect(r.notes).toEqual(["🎯 app"]);
  });

  it.each<[unknown, boolean]>([
    [undefined, true],
    [1, true],
    ["1", true],
    [0, false],
    ["non", false],
  ])("reads ke_fix_switch_to_desktop %j as %s", (value, allowed) => expect(switchToDesktopAllowed(() => value)).toBe(allowed));

  it("allows switching when the setting cannot be read", () =>
    expect(
      switchToDesktopAllowed(() => {
        throw new Error("x");
      }),
    ).toBe(true));
});
