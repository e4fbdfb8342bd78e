import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";
import { allPlanIds, isSequentialPlan, parsePlan, planHandoverRatio, rootKnown } from "./planText";
import { PlansSidecar } from "./sidecar.svelte";
import { deepestCoveringId, rollUp, stepMessageId, stepState, visited } from "./timeline";

describe("plan text", () => {
  it("reads phases, sub-steps, actions and markers", () => {
    const steps = parsePlan("# 2. Préparer <!-- send-prompt: go -->\r\n## 2.0bis Bootstrap [GATE] 🏁\n## 2.1 Lire  <!-- send-prompt:   -->  la doc\n");
    expect(steps).toEqual([
      {
        id: "2",
        label: "2. Préparer",
        action: { kind: "send-prompt", prompt: "go" },
        substeps: [
          { id: "2.0bis", label: "2.0bis Bootstrap [GATE]", isGate: true, isWall: true },
          { id: "2.1", label: "2.1 Lire la doc", isGate: false, isWall: false },
        ],
      },
    ]);
  });

  it.each([
    ["empty", "", []],
    ["a sub-step before any phase", "## 1.1 Tôt\n# 1. Cadrer", ["1"]],
    ["three segments", "# 2. A\n## 2.1.3 Détail\n## 2.2 B", ["2", "2.2"]],
    ["not a phase line", "#2. collé\n# 3 sans point\n#  4.  Espacé   \n- 5. liste\n\n\n", ["4"]],
    ["upper-case letters", "# 2. A\n## 2.0BIS B\n## 2.0bis C", ["2", "2.0bis"]],
  ])("%s", (_name, text, ids) => expect(allPlanIds(parsePlan(text))).toEqual(ids));

  it("trims a phase title and keeps the id's first segment for the root", () => {
    const steps = parsePlan("#  4.  Espacé   ");
    expect(steps[0]!.label).toBe("4. Espacé");
    expect([rootKnown(steps, "4.2.1"), rootKnown(steps, "5"), rootKnown(steps, null)]).toEqual([true, false, false]);
  });

  it.each([
    ["# P", 0.8],
    ["<!-- handover-reminder: 75 -->", 0.75],
    ["<!--Handover-Reminder:0.6-->", 0.6],
    ["<!-- handover-reminder: 1 -->", 1],
    ["<!-- handover-reminder: 150 -->", 0.8],
    ["<!-- handover-reminder: 0 -->", 0.8],
    ["<!-- handover-reminder: beaucoup -->", 0.8],
  ])("the handover ratio of %j is %s", (text, ratio) => expect(planHandoverRatio(text)).toBe(ratio));

  it("is sequential with the comment, blanks optional", () => {
    expect([isSequentialPlan("x <!--sequential--> y"), isSequentialPlan("<!--  sequential  -->"), isSequentialPlan("sequential")]).toEqual([true, true, false]);
  });
});

describe("step times and states", () => {
  it("gives each time to its deepest covering id, the first on a tie", () => {
    expect(rollUp(["2", "2.1"], { "2.1.3": 4, "2.1": 1, "7": 9 })).toEqual({ "2.1": 5 });
    expect(deepestCoveringId("2.10", ["2", "2.1"])).toBe("2");
    expect(deepestCoveringId("3", ["2"])).toBeNull();
  });

  it.each([
    ["done", false, false, "skipped"],
    ["done", true, false, "done"],
    ["done", false, true, "done"],
    ["future", true, false, "done"],
    ["future", false, true, "future"],
    ["active", false, false, "active"],
  ] as const)("relation %s, done %s, visited %s gives %s", (relation, done, seen, state) => expect(stepState(relation, done, seen)).toBe(state));

  it("counts a step visited when current or timed, itself or a sub-step", () => {
    expect([visited("2", true, [], {}), visited("2", false, ["2.1"], { "2.1": 3 }), visited("2", false, ["2.1"], { "2.1": 0 })]).toEqual([true, true, false]);
  });

  it("finds the message where a step was reached", () => {
    const messages = [
      { id: 1, toolEvent: { name: "session_state_update", input: { operation: "set_field", field: "phase", value: "1" } } },
      { id: 2, toolEvent: { name: "session_state_update", input: { operation: "set_field", field: "phase", value: "2.1" } } },
      { id: 3 },
    ];
    expect([stepMessageId("2", messages), stepMessageId("2.1", messages), stepMessageId("3", messages)]).toEqual([2, 2, null]);
  });
});

describe("the plans side panel", () => {
  let dir: string;
  let shell: FakeShell;
  beforeEach(() => {
    dir = mkdtempSync(`${tmpdir()}/zv-plans-`);
    mkdirSync(`${dir}/doc/ref/ke-fix`, { recursive: true });
    mkdirSync(`${dir}/doc/ref/plans`, { recursive: true });
    writeFileSync(`${dir}/doc/ref/ke-fix/PLAN.md`, "# 1. Cadrer\n# 2. Préparer\n## 2.0 Bootstrap\n## 2.1 Lire\n# 3. Corriger\n<!-- handover-reminder: 70 -->\n");
    writeFileSync(`${dir}/doc/ref/plans/onboarding.md`, "<!-- sequential -->\n# 1. Accueil <!-- send-prompt: Bonjour -->\n# 2. Suite\n");
    writeFileSync(`${dir}/doc/ref/plans/plans_engine.md`, "# 1. Pas un plan\n");
    shell = refuseShellFileService(
      installFakeShell({
        read_file_scoped: ({ targetPath }) => readFileSync(targetPath, "utf8"),
        read_dir_scoped: ({ targetPath }) => readdirSync(targetPath, { withFileTypes: true }).map((e) => ({ name: e.name, is_file: e.isFile(), is_directory: e.isDirectory() })),
      }),
    );
  });
  afterEach(() => {
    shell.uninstall();
    rmSync(dir, { recursive: true, force: true });
  });

  it("shows the repair plan from the session state, switches plans and keeps done steps per plan", async () => {
    const sidecar = new PlansSidecar();
    sidecar.follow({ convId: "c1", projectPath: dir, sessionState: { phase: "2.1", phase_elapsed_ms: { "2.1": 65_000, "2.0": 0 }, sujet: "Menu", step_metrics: [{ step: "2", context_tokens_start: 900 }] } });
    await sidecar.settled();
    const repair = sidecar.panelState()!;
    expect(repair.catalog).toEqual([{ id: "ke-fix", title: "ke-fix" }, { id: "onboarding", title: "onboarding" }]);
    expect(repair).toMatchObject({ activePlanId: "ke-fix", sequential: false, plan: { currentStepId: "2.1", subject: "Menu", elapsedByStep: { "2.1": 65_000 }, stepMetrics: { "2": { context_tokens_start: 900 } } } });
    expect(sidecar.repairPhaseIds()).toEqual(["1", "2", "2.0", "2.1", "3"]);
    expect(planHandoverRatio(sidecar.planTextFor("c1"))).toBe(0.7);

    sidecar.toggleStepDone("1");
    sidecar.selectPlan("onboarding");
    const guided = sidecar.panelState()!;
    expect(guided).toMatchObject({ activePlanId: "onboarding", sequential: true, doneStepIds: [], plan: { currentStepId: null } });
    const sent: string[] = [];
    sidecar.runStep("1", (p) => sent.push(p));
    sidecar.runStep("2", (p) => sent.push(p));
    expect(sent).toEqual(["Bonjour"]);
    expect(sidecar.panelState()).toMatchObject({ doneStepIds: ["2"], plan: { currentStepId: "1" } });
    expect(planHandoverRatio(sidecar.planTextFor("c1"))).toBe(0.8);

    sidecar.selectPlan("ke-fix");
    expect(sidecar.panelState()?.doneStepIds).toEqual(["1"]);
    sidecar.selectPlan("absent");
    expect(sidecar.panelState()?.activePlanId).toBe("ke-fix");
  });

  it("has no plan in a project without plans, and none for another project's conversation", async () => {
    const sidecar = new PlansSidecar();
    sidecar.follow({ convId: "c2", projectPath: `${dir}/doc`, sessionState: null });
    await sidecar.settled();
    expect(sidecar.panelState()).toMatchObject({ catalog: [], plan: null });
    expect(sidecar.repairPhaseIds()).toEqual([]);
    expect(sidecar.planTextFor("c9")).toBeNull();
    sidecar.follow({ convId: "c3", projectPath: dir, sessionState: null });
    await sidecar.settled();
    // Outside a repair session the repair plan is shown but does not set the reminder.
    expect(sidecar.panelState()?.activePlanId).toBe("ke-fix");
    expect(sidecar.planTextFor("c3")).toBeNull();
  });
});
