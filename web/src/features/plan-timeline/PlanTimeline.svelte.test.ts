// @vitest-environment happy-dom
// The plan view over the plans side panel: the project's plans, the selector, a step's action and
// the jump to where a step was reached.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";
import { plansSidecar } from "./sidecar.svelte";
import PlanTimeline from "./PlanTimeline.svelte";

describe("the plan view", () => {
  let dir: string;
  let shell: FakeShell;
  let view: ReturnType<typeof mount> | null = null;
  beforeEach(() => {
    dir = mkdtempSync(`${tmpdir()}/zv-plan-view-`);
    mkdirSync(`${dir}/doc/ref/ke-fix`, { recursive: true });
    mkdirSync(`${dir}/doc/ref/plans`, { recursive: true });
    writeFileSync(`${dir}/doc/ref/ke-fix/PLAN.md`, "# 1. Cadrer\n# 2. Préparer\n## 2.0 Bootstrap [GATE]\n## 2.1 Lire 🏁\n# 3. Corriger\n");
    writeFileSync(`${dir}/doc/ref/plans/accueil.md`, "<!-- sequential -->\n# 1. Accueil <!-- send-prompt: Bonjour -->\n# 2. Visite\n");
    shell = refuseShellFileService(
      installFakeShell({
        read_file_scoped: ({ targetPath }) => readFileSync(targetPath, "utf8"),
        read_dir_scoped: ({ targetPath }) => readdirSync(targetPath, { withFileTypes: true }).map((e) => ({ name: e.name, is_file: e.isFile() })),
      }),
    );
  });
  afterEach(() => {
    if (view) unmount(view);
    view = null;
    plansSidecar.follow(null);
    shell.uninstall();
    rmSync(dir, { recursive: true, force: true });
  });

  it("shows the repair plan at the phase, switches plans, runs a step's prompt and jumps", async () => {
    plansSidecar.follow({ convId: "c1", projectPath: dir, sessionState: { phase: "2.1", phase_elapsed_ms: { "2.0": 65_000 } } });
    await plansSidecar.settled();
    const jumps: string[] = [];
    const target = document.createElement("div");
    document.body.append(target);
    view = mount(PlanTimeline, { target, props: { jump: (id: string) => (jumps.push(id), id === "2") } });
    flushSync();
    const labels = () => [...target.querySelectorAll(".step .label")].map((e) => e.textContent);
    const classOf = (id: string) => target.querySelector(`[data-step="${id}"]`)?.className ?? "";
    expect(labels()).toEqual(["1. Cadrer", "2. Préparer", "3. Corriger"]);
    expect([classOf("1"), classOf("2"), classOf("3")].map((c) => c.split(" ").filter((w) => ["skipped", "active", "future"].includes(w)))).toEqual([["skipped"], ["active"], ["future"]]);
    expect(target.querySelector('[data-step="2.0"] .time')?.textContent).toBe("1:05");
    expect(target.querySelector('[data-step="2.1"]')?.textContent).toContain("➤");

    // The label jumps; a step never reached is marked.
    (target.querySelector('[data-step="2.0"] .sublabel') as HTMLButtonElement).click();
    target.querySelector<HTMLButtonElement>('[data-step="1"] .row')!.dispatchEvent(new MouseEvent("click", { altKey: true, bubbles: true }));
    flushSync();
    expect(jumps).toEqual(["2.0", "1"]);
    expect(target.querySelector('[data-step="1"] .row')?.getAttribute("title")).toBe("1. Cadrer — aucun franchissement trouvé dans cette conversation");

    const select = target.querySelector("select")!;
    expect([...select.options].map((o) => o.value)).toEqual(["ke-fix", "accueil"]);
    select.value = "accueil";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    flushSync();
    expect(labels()).toEqual(["1. Accueil", "2. Visite"]);
    expect(classOf("2")).toContain("locked");
    expect(target.querySelector('[data-step="1"] .row')?.getAttribute("title")).toBe("Lancer cette étape · ⌥ · clic : aller au moment de la conversation");
    const sent: string[] = [];
    const onSend = (e: Event) => sent.push((e as CustomEvent).detail.text);
    window.addEventListener("zentrova:plan-send", onSend);
    target.querySelector<HTMLButtonElement>('[data-step="1"] .row')!.click();
    window.removeEventListener("zentrova:plan-send", onSend);
    expect(sent).toEqual(["Bonjour"]);
  });

  it("says so when the project has no plan", async () => {
    plansSidecar.follow({ convId: "c2", projectPath: `${dir}/doc`, sessionState: null });
    await plansSidecar.settled();
    const target = document.createElement("div");
    view = mount(PlanTimeline, { target });
    flushSync();
    expect(target.querySelector(".empty")?.textContent).toBe("Aucun plan chargé.");
  });
});
