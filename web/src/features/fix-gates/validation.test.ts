import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { imageSeen, recordImageSeen, READ_PROOFS_KEY } from "$features/agent-loop";
import { resetImageSeenForTests } from "../agent-loop/executors/imageProofs";
import { validateGate, type ValidationContext } from "./validation";
import { completeGateIdentity, resetBranchMemoryForTests, type FixGate, type ScratchVerdict } from "./gateRecord";

const A = "a".repeat(64);
const B = "b".repeat(64);
const n = (count: number, word = "mot") => Array.from({ length: count }, () => word).join(" ");

const BASE: FixGate = {
  branch: "is/3-clics-perdus-1a2b3c4d",
  version: "1.32.1",
  id8: "1a2b3c4d",
  title: "Clics perdus",
  subject: "Les clics du bouton sont perdus",
  reformulation: n(30),
  request: "Les clics sont perdus quand je clique vite",
  bug: "Clics perdus — le bouton ignore les clics rapides pendant le chargement de la page",
  fix: "Clics conservés — la file garde chaque clic jusqu'à la fin du chargement initial",
  proof_before_sha256: A,
  proof_sha256: B,
  proof_review: "conforme — geste: trois clics rapides ; résultat: trois entrées dans la liste",
};

const scratch = (over: Partial<ScratchVerdict> = {}): ScratchVerdict => ({
  readable: true,
  verdict: null,
  scratchPath: "/p/.uifx-scratch.md",
  runtime: "",
  proofMode: "",
  userProtocol: "",
  userReason: "",
  userReread: "",
  ...over,
});

const ctx = (over: Partial<ValidationContext> = {}): ValidationContext => ({ convId: "c1", scratch: null, seen: () => true, ...over });
const check = (over: FixGate, c: Partial<ValidationContext> = {}) => validateGate({ ...BASE, ...over }, ctx(c));

describe("gate validation", () => {
  it("accepts a complete merge gate", () => {
    expect(check({})).toBeNull();
  });

  it.each<[string, FixGate, string | null]>([
    ["8-word subject", { subject: n(8) }, null],
    ["9-word subject", { subject: n(9) }, "ask_user.gate invalide — subject doit contenir 1 à 8 mots sur une seule ligne (9 mots)"],
    ["two-line subject", { subject: "deux\nlignes" }, "subject doit contenir 1 à 8 mots sur une seule ligne (2 mots)"],
    ["24-word reformulation", { reformulation: n(24) }, "reformulation doit donner le contexte en 30 à 55 mots (24 mots ; tolérance 25 à 60)"],
    ["25-word reformulation", { reformulation: n(25) }, null],
    ["61-word reformulation", { reformulation: n(61) }, "(61 mots ; tolérance 25 à 60)"],
    ["missing understanding", { subject: "-", request: "" }, "ask_user.gate invalide — compréhension du BR manquante : subject, request"],
    ["bug without separator", { bug: "Le bouton ignore les clics" }, "bug : « Le bouton ignore les clics » → pas de détail (attendu « Titre — détail »)"],
    ["6-word bug title", { bug: `${n(6, "titre")} — ${n(8)}` }, `bug : titre « ${n(6, "titre")} » = 6 mots (max 5)`],
    ["7-word fix detail", { fix: `Titre — ${n(7)}` }, `fix : détail « ${n(7)} » = 7 mots (min 8)`],
    ["colon separator", { fix: `Titre: ${n(8)}` }, null],
    ["identical digests", { proof_sha256: A }, "preuves avant/après identiques — une seule image ne démontre aucun changement"],
    ["missing after digest", { proof_sha256: "" }, "proof_sha256 manquant — lis avec read_image l’état corrigé après le geste"],
    ["short waiver", { proof_before_sha256: "", proof_before_waiver: "trop court" }, "proof_before_sha256 manquant — lis avec read_image"],
    ["accepted waiver", { proof_before_sha256: `waiver: ${n(6, "motif")}` }, null],
    ["review of one word", { proof_review: "conforme — vérifié" }, "proof_review doit décrire le scénario exercé : « conforme — geste: <action réelle> ; résultat: <effet observé> »"],
    ["refusing review", { proof_review: "KO le clic reste perdu" }, "proof_review refuse la gate : « KO le clic reste perdu »"],
    ["vague review", { proof_review: "OK." }, "proof_review manquant — relis la preuve fraîche avant de poser la gate"],
    ["review without dash", { proof_review: "tout est conforme" }, "proof_review doit commencer par « conforme — »"],
    ["unknown proof mode", { proof_mode: "vidéo" }, "proof_mode: « vidéo » inconnu — valeurs valides : screen | journal (absent = screen)."],
    ["user mode in the call only", { proof_mode: "user" }, "proof_mode: user déclaré dans l'appel seulement"],
    ["identity", { title: "", id8: "", version: "?.?.?" }, "ask_user.gate invalide — éléments obligatoires manquants : sujet, version ke-fix, id8"],
    ["branch placeholder", { branch: "is/?" }, "éléments obligatoires manquants : branche"],
  ])("%s", (_name, over, expected) => {
    const out = check(over);
    if (expected === null) expect(out).toBeNull();
    else expect(out).toContain(expected);
  });

  it("gives the proof group its three lines and the defects joined by semicolons", () => {
    const out = check({ proof_sha256: "", proof_review: "" })!.split("\n");
    expect(out[0]).toBe(
      "ask_user.gate invalide — preuve non relue ou contradictoire : proof_sha256 manquant — lis avec read_image l’état corrigé après le geste ; proof_review manquant — relis la preuve fraîche avant de poser la gate",
    );
    expect(out[1]).toMatch(/^N’affiche pas la gate/);
    expect(out[2]).toMatch(/^Fix vraiment sans effet observable/);
  });

  it("returns understanding lines before identity lines", () => {
    const lines = check({ subject: "", id8: "" })!.split("\n");
    expect(lines[0]).toBe("ask_user.gate invalide — compréhension du BR manquante : subject");
    expect(lines[1]).toMatch(/^Ajoute `subject`/);
    expect(lines[2]).toBe("ask_user.gate invalide — éléments obligatoires manquants : id8");
    expect(lines[3]).toMatch(/^Corrige l'appel tool/);
  });

  it("refuses a final checklist while the scratch holds another verdict", () => {
    const out = validateGate({ ...BASE, final_checklist: true }, ctx({ scratch: scratch({ verdict: "annuler" }), phase: "4.2" }))!.split("\n");
    expect(out[0]).toBe("ask_user.gate invalide — CHECKLIST FINALE contredite par l’état de la session : gate_verdict: annuler, phase 4.2 (lu dans /p/.uifx-scratch.md)");
    expect(out[1]).toMatch(/^Une CHECKLIST FINALE ne vaut qu’APRÈS une gate ② ACCEPTÉE/);
    expect(out[2]).toMatch(/^Repose la décision en gate ② : ask_user\(question: "<question de merge>"/);
    expect(out[2]).toMatch(/verdict sera écrit au scratch au clic\.$/);
    expect(validateGate({ ...BASE, final_checklist: true }, ctx({ scratch: scratch({ verdict: "merger" }) }))).toBeNull();
    expect(validateGate({ ...BASE, final_checklist: true }, ctx({ scratch: scratch({ verdict: null }) }))).toContain("gate_verdict: nu");
  });

  it("asks no proof of a scratch whose runtime is offline", () => {
    const bare = { ...BASE, proof_before_sha256: undefined, proof_sha256: undefined, proof_review: undefined };
    expect(validateGate(bare, ctx({ scratch: scratch({ runtime: "offline" }) }))).toBeNull();
    expect(validateGate(bare, ctx())).toContain("proof_before_sha256 manquant");
  });

  it("checks a user-tested proof in the scratch", () => {
    const user = scratch({ proofMode: "user", userProtocol: "1. ok\n", userReason: "# à remplir", userReread: "relu" });
    const out = validateGate({ ...BASE, proof_sha256: "" }, ctx({ scratch: user }))!;
    expect(out).toContain(
      "preuve À TESTER PAR L'USER incomplète — `preuve_protocole:` vide — bloc `|`, une étape par ligne `1. …`, `2. …` ; `preuve_tcr_impossible:` manquant — raison de l'absence de preuve TCR (ce qui a été tenté, ce qui l'empêche) ; `preuve_relue:` doit rester NU en mode user",
    );
    const done = scratch({ proofMode: "à-tester", userProtocol: "1. Ouvrir la liste et cliquer trois fois\n", userReason: "pas de capture possible en CI", userReread: "" });
    expect(validateGate({ ...BASE, proof_sha256: "", proof_review: "" }, ctx({ scratch: done }))).toBeNull();
  });

  it("checks a journal proof's fields, probe, excerpts and command", () => {
    const journal: FixGate = {
      proof_mode: "journal",
      proof_source: "logs/app.log",
      proof_command: "grep clic logs/app.log",
      proof_before_excerpt: "clic perdu",
      proof_after_excerpt: "clic perdu",
      proof_source_probe: { resolved: true, path: "/elsewhere/app.log", worktree: "/repo/.claude/worktrees/is-3-x-1a2b3c4d" },
    };
    const out = check(journal)!;
    expect(out).toContain("preuve JOURNAL incomplète — proof_source HORS du worktree (/elsewhere/app.log)");
    expect(out).toContain('relance `python3 scripts/ke-fix-render-gate.py --capture-journal-proof "grep clic logs/app.log"` depuis le worktree');
    expect(out).toContain("proof_before_excerpt et proof_after_excerpt sont IDENTIQUES");
    expect(check({ ...journal, proof_source_probe: { resolved: false, tried: ["a.log", "b.log"] } })).toContain("(essayé : a.log, b.log)");
    expect(check({ ...journal, proof_source_probe: { resolved: true, path: "/repo/.claude/worktrees/is-3-x-1a2b3c4d/../is-3-x-1a2b3c4d/notes.md", worktree: "/repo/.claude/worktrees/is-3-x-1a2b3c4d" } })).toContain(
      "proof_source est un Markdown rédigé",
    );
    expect(check({ ...journal, proof_command: "a\nb\nc\nd" })).toContain("proof_command fait 4 lignes (plafond 3)");
    expect(check({ ...journal, proof_source: "rien" })).toContain("proof_source: « rien » ne dit rien — chemin de la source AUTORITAIRE");
  });
});

describe("read-image proofs", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
    Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true });
    resetImageSeenForTests();
  });
  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it("counts a digest read within 900 s and drops it at 901 s", () => {
    recordImageSeen("c1", A.toUpperCase(), 1_000_000);
    recordImageSeen("c1", B, 1_000_000);
    expect(JSON.parse(storage.getItem(READ_PROOFS_KEY)!)).toEqual({ c1: { [A]: 1_000_000, [B]: 1_000_000 } });
    expect(imageSeen("c1", A, 1_900_000)).toBe(true);
    expect(imageSeen("c2", A, 1_900_000)).toBe(false);
    expect(validateGate(BASE, ctx({ seen: (c, d) => imageSeen(c, d, 1_900_000) }))).toBeNull();
    const late = validateGate(BASE, ctx({ seen: (c, d) => imageSeen(c, d, 1_901_000) }))!;
    expect(late).toContain("proof_before_sha256 non vu dans cette conversation — appelle read_image sur l’état cassé");
    expect(late).toContain("proof_sha256 non vu dans cette conversation");
    expect(storage.getItem(READ_PROOFS_KEY)).toBe("{}");
    // A digest read "in the future" is no proof.
    recordImageSeen("c1", A, 5_000_000);
    expect(imageSeen("c1", A, 4_000_000)).toBe(false);
  });

  it("finds a fresh proof again after a reload, from local storage", () => {
    recordImageSeen("c1", A, 1_000_000);
    resetImageSeenForTests();
    expect(imageSeen("c1", A, 1_500_000)).toBe(true);
  });

  it("skips the seen checks when no conversation is given", () => {
    expect(validateGate(BASE, { convId: null, scratch: null, seen: () => false })).toBeNull();
  });
});

describe("identity completion", () => {
  beforeEach(() => resetBranchMemoryForTests());
  const skills = [{ name: "ke-fix", description: "Workflow ke-fix@2.4.0 de réparation" }];

  it("takes the branch from the fix worktree and the version from the skill", () => {
    const g = completeGateIdentity({ branch: "autre", version: "0.0.1" }, "/repo/.claude/worktrees/is-3-clics-perdus-1a2b3c4d/", skills);
    expect(g.branch).toBe("is/3-clics-perdus-1a2b3c4d");
    expect(g.version).toBe("2.4.0");
    expect(completeGateIdentity({}, "/repo", []).version).toBe("1.32.1");
    expect(completeGateIdentity({ branch: "x" }, "/repo/.claude/worktrees/is-3-pas_id", skills).branch).toBe("x");
  });

  it("fills a gate from the branch's earlier gate, its own fields winning", () => {
    completeGateIdentity({ branch: "is/3-a-1a2b3c4d", subject: "Ancien sujet", bug: "B — détail" }, "/repo", skills);
    const g = completeGateIdentity({ branch: "is/3-a-1a2b3c4d", subject: "Nouveau sujet" }, "/repo", skills);
    expect(g.subject).toBe("Nouveau sujet");
    expect(g.bug).toBe("B — détail");
  });
});
