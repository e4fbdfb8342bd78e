// The session-state tool bodies over the real session-state commands (`zv-invoke` on a temporary
// home): the phase rules stop a call before it is sent, the read joins the group's plan, the tab
// takes the reply's document and becomes a repair executor only with the scratch file.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { configureChatPorts } from "$features/chat";
import { setRepairPlanPhaseSource } from "$features/agent";
import { isPhaseBehind, phaseRuleRefusal, closestPhaseIds } from "$features/agent/sessionStateTool";
import { sessionStateRead, sessionStateUpdate } from "./session";

import { invokeBackEnd, ZV_INVOKE as zvInvoke } from "$lib/testing/zvInvoke";

function realCommand(home: string, name: string) {
  return (args: unknown) => invokeBackEnd(name, args, home, join(home, "data"));
}

const PLAN = ["1", "2", "2.1", "2.2", "2.3", "2.0bis", "3", "3.1", "3.2"];

describe("the phase rules of set_field phase", () => {
  const refusal = (value: unknown, current = "", extra: Record<string, unknown> = {}, ids: string[] = PLAN) =>
    phaseRuleRefusal({ operation: "set_field", field: "phase", value, ...extra }, current, ids);

  it.each([
    [2, "number"],
    [true, "boolean"],
    [{ id: "2" }, "object"],
  ])("refuses the non-text value %j naming its kind", (value, kind) => {
    expect(refusal(value)).toBe(
      `phase invalide : \`value\` doit être une string au format PLAN.md (ex "2.2"), reçu ${kind}. Pose un id RÉEL du plan (ex "2", "2.2", "2.0bis").`,
    );
  });

  it("refuses an id outside the plan with the closest ids of its first segment", () => {
    expect(refusal("2.9")).toBe(
      "phase « 2.9 » absente du PLAN.md ke-fix — étape inexistante refusée (anti-orphelin). N'invente pas d'étape : utilise un id RÉEL du plan. " +
        "Plus proche : « 2.3 ». Autres valides : 2.2, 2.1, 2, 2.0bis.",
    );
    expect(refusal("9", "", {}, ["1"])).toMatch(/Plus proche : « 1 »\.$/);
    expect(closestPhaseIds("20.1", Array.from({ length: 14 }, (_, i) => `${i + 1}`))).toHaveLength(10);
  });

  it.each([
    ["2.1", "2.3", false, true],
    ["2.1", "2.3", true, false],
    ["2", "2.3", false, false],
    ["2.3.1", "2.3", false, false],
    ["2.0bis", "2.0", false, false],
    ["2.0", "2.0bis", false, true],
    ["3", "2.3", false, false],
    ["1", "", false, false],
  ])("%s while at %s (allow_back %s): refused %s", (value, current, allowBack, refused) => {
    expect(refusal(value, current, allowBack ? { allow_back: true } : {}, []) !== null).toBe(refused);
  });

  it("names the current phase twice in the regression refusal", () => {
    expect(refusal("2.1", "2.3")).toBe(
      "phase « 2.1 » est EN ARRIÈRE de la phase courante « 2.3 » — régression refusée (loi d'ordre ke-fix, les phases avancent dans l'ordre du plan). " +
        "Avance via la machine à étapes (`python3 scripts/ke-fix-step.py next`) ou pousse une phase ≥ « 2.3 ». " +
        "Si l'utilisateur a explicitement demandé de revenir en arrière, ré-appelle avec allow_back:true.",
    );
  });

  it.each(["🏁 terminé", "✓", "Fini", "c'est termine", "TERMINÉ"])("accepts the terminal marker %s whatever the plan holds", (value) => {
    expect(refusal(value, "3.2")).toBeNull();
  });

  it("without plan ids only the kind and order rules bite", () => {
    expect(refusal("42", "", {}, [])).toBeNull();
    expect(refusal("1.1", "2", {}, [])).not.toBeNull();
    expect(isPhaseBehind("🏁", "3")).toBe(false);
  });
});

describe("the session-state tools over the real commands", { timeout: 60_000 }, () => {
  let root = "";
  let home = "";
  let shell: FakeShell;
  const stores = new Map<string, any>();
  const tab = (convId: string, projectPath: string) => {
    const store: Record<string, any> = { convId, projectPath, sessionState: null, keFixExecutor: false, agentMission: null, managerLoopActive: false, chirurgienModeActive: false };
    stores.set(convId, store);
    return store;
  };
  const run = (fn: typeof sessionStateRead, convId: string, input: Record<string, unknown> = {}, projectPath = "") =>
    fn({ call: { id: "t", name: "x", input }, input, projectPath, root: projectPath, context: { convId, projectPath } } as never);

  beforeAll(() => {
    expect(existsSync(zvInvoke), `${zvInvoke} is built by make build`).toBe(true);
    root = mkdtempSync(join(tmpdir(), "zv-session-tools-"));
    home = join(root, "home");
    mkdirSync(join(home, "data"), { recursive: true });
    const names = ["session_state_read", "session_state_update", "handover_plan_read", "handover_plan_update", "session_state_copy_to"];
    shell = installFakeShell(Object.fromEntries(names.map((n) => [n, realCommand(home, n)])));
    shell.on("plugin:fs|exists", ({ path }: { path: string }) => existsSync(path));
    configureChatPorts({ tabs: { getStoreByConvId: (id) => stores.get(id) ?? null, getActiveStore: () => null } });
  });
  afterAll(() => {
    shell?.uninstall();
    setRepairPlanPhaseSource(null);
    configureChatPorts({ tabs: { getStoreByConvId: () => null, getActiveStore: () => null } });
    if (root) rmSync(root, { recursive: true, force: true });
  });
  beforeEach(() => setRepairPlanPhaseSource(() => PLAN));

  it("a refused regression sends nothing; allow_back sends it and the tab takes the reply's document", async () => {
    const store = tab("conv-phase", "");
    expect((await run(sessionStateUpdate, "conv-phase", { operation: "set_field", field: "phase", value: "2.3" })).isError).toBe(false);
    expect(store.sessionState?.phase).toBe("2.3");
    const sent = shell.callsOf("session_state_update").length;
    const back = await run(sessionStateUpdate, "conv-phase", { operation: "set_field", field: "phase", value: "2.1" });
    expect(back.isError).toBe(true);
    expect(back.output).toContain("EN ARRIÈRE");
    expect(shell.callsOf("session_state_update")).toHaveLength(sent);
    const allowed = await run(sessionStateUpdate, "conv-phase", { operation: "set_field", field: "phase", value: "2.1", allow_back: true });
    expect(allowed.isError).toBe(false);
    expect(store.sessionState?.phase).toBe("2.1");
    const refused = await run(sessionStateUpdate, "conv-phase", { operation: "set_field", field: "phase", value: 2 });
    expect(refused.output).toContain("reçu number");
  });

  it("the read adds the group's plan, indented by two spaces, once the plan exists", async () => {
    tab("conv-src", "");
    await run(sessionStateUpdate, "conv-src", { operation: "set_field", field: "sujet", value: "Menu" });
    const plain = await run(sessionStateRead, "conv-src");
    expect(JSON.parse(plain.output).handover_plan).toBeUndefined();
    realCommand(home, "session_state_copy_to")({ fromConvId: "conv-src", toConvId: "conv-dst", handover: true, convgroupTitle: "Menu" });
    const init = await run(sessionStateUpdate, "conv-dst", { operation: "handover_plan_initialize", context: "c", completed: "d", remaining: "r" });
    expect(init.isError).toBe(false);
    const read = await run(sessionStateRead, "conv-dst");
    const doc = JSON.parse(read.output);
    expect(doc.handover_plan.sections).toEqual({ context: "c", completed: "d", remaining: "r" });
    expect(read.output).toContain('\n  "handover_plan": {');
    expect(doc.sujet).toBe("Menu");
  });

  it("the tab becomes a repair executor on a plan phase only when the scratch file is there", async () => {
    const project = join(root, "proj");
    mkdirSync(project, { recursive: true });
    const without = tab("conv-exec-a", project);
    await run(sessionStateUpdate, "conv-exec-a", { operation: "set_field", field: "phase", value: "1" }, project);
    expect(without.keFixExecutor).toBe(false);
    writeFileSync(join(project, ".uifx-scratch.md"), "# scratch\n");
    const manager = tab("conv-exec-m", project);
    manager.managerLoopActive = true;
    await run(sessionStateUpdate, "conv-exec-m", { operation: "set_field", field: "phase", value: "1" }, project);
    expect(manager.keFixExecutor).toBe(false);
    const withFile = tab("conv-exec-b", project);
    await run(sessionStateUpdate, "conv-exec-b", { operation: "set_field", field: "sujet", value: "x" }, project);
    expect(withFile.keFixExecutor).toBe(false);
    await run(sessionStateUpdate, "conv-exec-b", { operation: "set_field", field: "phase", value: "2.2" }, project);
    expect(withFile.keFixExecutor).toBe(true);
  });
});
