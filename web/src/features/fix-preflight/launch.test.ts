import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { configureChatPorts } from "$features/chat";
import { freshStartRows, msDuration, readStepMarkers, renderFixStartCard, resumeRows, readResumeProgress } from "./startCard";
import { adoptWorktree, launchKeFix, parseBranchLine, postedReferencesBlock, samePath, slotStartCommand, parseBuildMarkers, type FixStartStore, type LaunchContext } from "./launch";
import { parseResumeRecord } from "./resume";
import { timelineCardText, type StepNode, type TimelineCardModel } from "$features/timeline";
import type { PreflightOutcome } from "./run";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell({ append_park_event: () => null, "plugin:fs|read_file": () => [137, 80, 78, 71] });
});
afterEach(() => shell.uninstall());

describe("the fix-start card", () => {
  it("reads the step markers: a later line replaces an earlier one and keeps its start", () => {
    const steps = readStepMarkers("::ke-fix1:: step=docs status=start started_at=100\nbruit\n::ke-fix1:: step=docs status=done duration=3");
    expect(steps.get("docs")).toEqual({ status: "done", duration: 3, startedAt: 100 });
  });

  it("shows a step still running when the run finished as failed, and the start row before any step", () => {
    const slot = freshStartRows(readStepMarkers("::ke-fix1:: step=slot status=start started_at=100"), true, 130, 90).find((r) => r.label === "Choix du slot");
    expect(slot).toMatchObject({ status: "failed", duration: "", long: false });
    expect(freshStartRows(new Map(), false, 112, 100)[0]).toMatchObject({ label: "Démarrage du préflight", status: "running", duration: "12 s", long: true });
  });

  it("draws a resume's plan with its details, and a resume step of 119.6 s as 2:00", () => {
    const p = readResumeProgress(
      [
        "::ke-fix1:: step=resume status=start started_at=1",
        '::ke-fix1:: resume_plan {"steps":[{"key":"a","label":"Relecture"},{"key":"b","label":"Preuve"},{"label":"sans clé"}]}',
        '::ke-fix1:: resume_step {"name":"a","ms":119600}',
        '::ke-fix1:: resume_step {"name":"git fetch","key":"x","ms":400}',
        "::ke-fix1:: resume_step {cassé",
      ].join("\n"),
    )!;
    const rows = resumeRows(p, true, 0);
    expect(rows.map((r) => [r.status, r.label, r.duration])).toEqual([["done", "Relecture", "2:00"], ["skipped", "Preuve", "sautée"]]);
    expect(rows[0]!.details).toEqual([expect.objectContaining({ label: "git fetch", duration: "0.4 s" })]);
    expect(msDuration(3400)).toBe("3.4 s");
  });

  it("escapes its texts and shows the failure under the first failed row", () => {
    const html = renderFixStartCard({
      id8: "1a2b3c4d",
      command: "bash 'x' <y>",
      startMs: null,
      elapsed: "4 s",
      rows: [{ status: "failed", label: "Lecture du bug", clock: null, duration: "2 s", long: false }],
      finished: true,
      resumed: false,
      failure: "x.sh : refus",
    });
    expect(html).toBe(
      '<section class="phase-b-progress" data-finished="true"><div class="phase-b-heading"><strong>Lancement interrompu</strong><span class="phase-b-duration">4 s</span></div>' +
        '<div class="phase-b-step phase-b-step--flat" data-status="failed"><div class="phase-b-step-main"><span>✗ Lecture du bug</span><span class="phase-b-duration">2 s</span></div></div>' +
        '<div class="phase-b-step-detail">x.sh : refus</div>' +
        "<details class=\"phase-b-technical\"><summary>Détails d’exécution</summary><div>1a2b3c4d</div><div>bash &#39;x&#39; &lt;y&gt;</div></details></section>",
    );
  });
});

describe("the fix start's helpers", () => {
  it.each([
    ["C:\\Dev\\X\\", "c:/dev/x", true],
    ["/Dev/X", "/dev/x", false],
    ["/w/", "/w", true],
  ])("samePath(%j, %j) is %s", (a, b, same) => expect(samePath(a, b)).toBe(same));

  it("reads the branch line, the slot command and the build markers", () => {
    expect(parseBranchLine("x\nBRANCH=is/3-menu-casse-1a2b3c4d<br>")).toEqual({ branch: "is/3-menu-casse-1a2b3c4d", id8: "1a2b3c4d" });
    expect(parseBranchLine("BRANCH=main")).toBeNull();
    expect(slotStartCommand("/w/it's", 4)).toBe("cd '/w/it'\\''s' && KELVRA_NO_SLOT_SYNC=1 ./scripts/dev-ready.sh --slot=4 --timeout=1800");
    const nodes = parseBuildMarkers("::ke-build:: raw_step=cargo status=running\n::ke-build:: raw_step=cargo status=done duration=1.5\n::ke-build:: raw_step=vite status=odd", new Map(), 50);
    expect(nodes.map((n) => [n.id, n.state, n.durationMs, n.startedAtMs])).toEqual([["slot-cargo", "done", 1500, 50], ["slot-vite", "running", null, 50]]);
  });

  it("adopts only the conversation's own project as the shell's folder", () => {
    const store = { convId: "c", projectPath: "/w", runBashCwd: null } as FixStartStore;
    expect(adoptWorktree(store, "/autre")).toBe("worktree non adopté — Le worktree ne correspond pas au projet de la conversation");
    expect([adoptWorktree(store, "/w/"), store.runBashCwd]).toEqual([null, "/w"]);
  });

  it("tells the model which references are already posted", async () => {
    const block = await postedReferencesBlock("c", async () => ({ references: [{ path: "doc/a.md" }, { path: " " }] }));
    expect(block).toBe(
      '\n<ke_fix_refs_posees count="1">\nREFS_DEJA_POSEES=1 (session_state.references, RELU après écriture) — §2.0.3bis est SATISFAIT : ne PAS les ré-ajouter par add_reference.\n  - doc/a.md\n</ke_fix_refs_posees>',
    );
    expect(await postedReferencesBlock("c", async () => { throw new Error("x"); })).toBe("");
  });
});

function store(): FixStartStore {
  return { convId: "c1", projectPath: "/repo", runBashCwd: null, keFixExecutor: true, messages: [], pendingBashContext: [], pendingUserChoice: null };
}

const outcome = (over: Partial<PreflightOutcome>): PreflightOutcome => ({ backendBlock: "", preparedWorktree: null, references: [], progress: [], error: null, resumed: null, ...over });

function context(s: FixStartStore, result: PreflightOutcome, over: Partial<LaunchContext> = {}) {
  const ops: unknown[] = [];
  let project = s.projectPath;
  const ctx: LaunchContext = {
    chatStore: s,
    currentProjectPath: () => project,
    openProjectByPathAndWait: async (p) => void (project = p),
    runKeFixAutoPreflight: async (_c, onProgress) => {
      onProgress(result.progress.join("\n"));
      return result;
    },
    requestToolUserChoice: async () => ({ answer: "" }),
    sessionStateUpdate: async (_c, op) => void ops.push(op),
    sessionStateRead: async () => null,
    sleep: async () => {},
    ...over,
  };
  return { ctx, ops };
}

describe("launchKeFix", () => {
  it("a fresh start opens the worktree, seeds the session and hands the preflight's text", async () => {
    const s = store();
    const { ctx, ops } = context(
      s,
      outcome({ preparedWorktree: "/w", backendBlock: "<b>BRANCH=is/3-x-1a2b3c4d</b>", references: [{ path: "doc/a.md", note: "n" }], progress: ["::ke-fix1:: step=docs status=done duration=1"] }),
    );
    const text = await launchKeFix("bash 'x' 1a2b3c4d", ctx);
    expect(text).toBe("<b>BRANCH=is/3-x-1a2b3c4d</b>");
    expect([s.projectPath, s.runBashCwd]).toEqual(["/w", "/w"]);
    expect(ops).toEqual([
      { operation: "set_field", field: "id8", value: "1a2b3c4d" },
      { operation: "set_field", field: "nom", value: "is/3-x-1a2b3c4d" },
      { operation: "add_reference", path: "doc/a.md", note: "n" },
      { operation: "set_field", field: "phase", value: "2.0" },
    ]);
    const card = s.messages[0]!.content;
    expect(card).toContain("<strong>Chantier prêt</strong>");
    expect(card).toContain("<div>1a2b3c4d</div><div>bash &#39;x&#39; 1a2b3c4d</div>");
    expect(card).toContain('data-status="done"><div class="phase-b-step-main"><span>✓ Ouverture du chantier</span>');
  });

  it("a preflight failure finishes the card and posts the stop", async () => {
    const s = store();
    const { ctx } = context(s, outcome({ error: "WORKTREE absent du résultat prepare", progress: ["::ke-fix1:: step=prepare status=start started_at=1"] }));
    expect(await launchKeFix("bash x 1a2b3c4d", ctx)).toBeNull();
    expect(s.messages[0]!.content).toContain("Lancement interrompu");
    expect(s.messages[0]!.content).toContain("Arrêté avant le premier appel du modèle.");
    expect(s.messages[1]!.content).toBe("❌ Phase 1 automatique interrompue avant appel IA.\n\nWORKTREE absent du résultat prepare");
  });

  it("a worktree that never becomes the project stops after its wait", async () => {
    const s = store();
    let t = 0;
    const { ctx } = context(s, outcome({ preparedWorktree: "/w" }), { openProjectByPathAndWait: async () => {}, now: () => t, sleep: async (ms) => void (t += ms) });
    expect(await launchKeFix("bash x 1a2b3c4d", ctx)).toBeNull();
    expect(s.messages.at(-1)!.content).toBe("❌ Phase 1 automatique interrompue : le worktree préparé n’est pas devenu le projet actif.");
    expect(t).toBeGreaterThanOrEqual(45_000);
  });

  it("a resume without gate hands the recapture to the agent", async () => {
    const s = store();
    const resumed = parseResumeRecord('::ke-fix-resume:: {"id8":"1a2b3c4d","why":"garage refusé — 2 refus","recapture":"Refais la capture."}')!;
    const { ctx } = context(s, outcome({ resumed }));
    expect(await launchKeFix("bash x 1a2b3c4d", ctx)).toBe("Refais la capture.");
    const card = s.messages[0]!.timelineCard as { title: string; failure: string; details: string[] };
    expect([card.title, card.failure, card.details.at(-1)]).toEqual(["Reprise 1a2b3c4d", "Garage refusé — 2 refus → l'agent les lève", "garage refusé — 2 refus → refus confiés à l'agent"]);
    expect(s.keFixExecutor).toBe(false);
  });

  it("a resume with a gate poses the merge card, loads the proof images and queues the resume context once", async () => {
    const images: unknown[] = [];
    configureChatPorts({ images: { putImage: async (blob: Blob) => (images.push(blob), `img-${images.length}`), base64ToBlob: () => new Blob() } } as never);
    const s = store();
    const resumed = parseResumeRecord(
      '::ke-fix-resume:: {"id8":"1a2b3c4d","worktree":"/w","branch":"is/3-x-1a2b3c4d","gate":{"kind":"merge","title":"Menu","fix":"corrigé"},"proof_images":{"origin":"/o.png","before":"/b.png","after":"/a.png"},"slot":3,"slot_live":true}',
    )!;
    const asked: Array<{ id: string; input: Record<string, unknown> }> = [];
    const { ctx, ops } = context(s, outcome({ resumed }), {
      requestToolUserChoice: (call) => {
        asked.push(call as never);
        s.pendingUserChoice = { toolCall: call };
        return new Promise(() => {});
      },
    });
    expect(await launchKeFix("bash x 1a2b3c4d", ctx)).toBeNull();
    expect(asked).toHaveLength(1);
    expect(asked[0]!.id).toMatch(/^app-resume-gate-/);
    expect(asked[0]!.input).toMatchObject({ question: "Merger sur main ?", proof_shots: { avant: "img-1", après: "img-2" }, reviews: [] });
    expect((asked[0]!.input.proof_shots as Record<string, string>).origin).toMatch(/^data:image\/png;base64,/);
    expect(images).toHaveLength(2);
    expect(s.pendingBashContext).toHaveLength(1);
    expect(s.pendingBashContext[0]).toContain("Contexte du fix 1a2b3c4d repris par /ke-fix");
    expect(ops).toContainEqual({ operation: "set_field", field: "phase", value: "3.1" });
    expect(s.runBashCwd).toBe("/w");
  });

  it("a resume whose slot does not start pins the failure on the slot and rewrites the card and its text", async () => {
    const s = store();
    const resumed = parseResumeRecord(
      '::ke-fix-resume:: {"id8":"1a2b3c4d","worktree":"/w","branch":"is/3-x-1a2b3c4d","gate":{"kind":"merge"},"slot":3,"total_s":2,"steps":["1.5s fetch origin main","note libre"]}',
    )!;
    let t = 1000;
    const written: unknown[] = [];
    const { ctx } = context(s, outcome({ resumed }), {
      now: () => t,
      runStep: async (a) => {
        t += 4000;
        a.onProgress?.("::ke-build:: raw_step=cargo status=running");
        written.push(s.messages[0]!.timelineCard);
        return { ok: false, detached: false, output: "::ke-build:: raw_step=cargo status=failed\nerreur de compilation", elapsedMs: 4000 };
      },
    });
    expect(await launchKeFix("bash x 1a2b3c4d", ctx)).toBeNull();
    type Card = TimelineCardModel & { nodes: StepNode[] };
    const card = s.messages[0]!.timelineCard as Card;
    const byId = (id: string, nodes: StepNode[] = card.nodes): StepNode | undefined => nodes.map((n) => (n.id === id ? n : byId(id, n.children))).find(Boolean);
    // The resume script's timed lines are its steps; a line without a time stays in the details only.
    expect(byId("resume-script")!.children).toMatchObject([{ label: "fetch", sub: "origin main", durationMs: 1500, state: "done" }]);
    expect((written[0] as Card).nodes.find((n) => n.id === "slot")!.children).toMatchObject([{ id: "slot-cargo", state: "running" }]);
    expect(byId("slot")).toMatchObject({ state: "failed", note: "Slot 3 non démarré — erreur de compilation", endedAtMs: 5000 });
    expect([byId("carte")!.state, byId("forme")!.state, card.failure, card.endedAtMs]).toEqual(["skipped", "skipped", null, 5000]);
    expect(card.details).toEqual(["1.5s fetch origin main", "note libre", "slot 3 non démarré — erreur de compilation"]);
    expect(s.messages[0]!.content).toBe(timelineCardText(card, 5000));
    expect(s.messages[0]!.content).toMatch(/^🚦 Reprise 1a2b3c4d · preuve : slot 3 · 4,0 s/);
  });

  it("a merge card that does not show in 60 s answers the merge refusal", async () => {
    const s = store();
    const resumed = parseResumeRecord('::ke-fix-resume:: {"id8":"1a2b3c4d","gate":{"kind":"merge"},"parked":true}')!;
    const { ctx } = context(s, outcome({ resumed }), { requestToolUserChoice: () => new Promise(() => {}) });
    const text = await launchKeFix("bash x 1a2b3c4d", ctx);
    expect(text).toMatch(/^## 🔴 CARTE DE MERGE REFUSÉE/);
    expect(s.pendingBashContext).toEqual([]);
  });
});
