// @vitest-environment happy-dom
// The build card of a background build run and the timeline card's re-read, waiting and folded forms.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync } from "svelte";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { mountKit, settle } from "$lib/testing/mountKit";
import { bgJobs, type BgJobRecord } from "$features/agent-loop";
import { blankStep, type TimelineCardModel } from "$features/timeline";
import TimelineCard from "../timeline/TimelineCard.svelte";
import BuildJobCard from "./BuildJobCard.svelte";
import { buildPlanFromCommand } from "$features/timeline";
import { parseBuildProgress } from "./buildProgress";
import { defaultCfg, loadCfg, setCfgValue } from "$lib/tuning";
import { buildCardProps, buildCardTitle, buildCardView, stepBreakdown } from "./buildJob";

const { show, unmountAll } = mountKit();
let shell: FakeShell;
let listed: BgJobRecord[] = [];
beforeEach(() => {
  document.body.innerHTML = "";
  listed = [];
  shell = installFakeShell({ bash_bg_list: () => listed, bash_bg_kill: () => null, append_park_event: () => null });
});
afterEach(() => {
  unmountAll();
  bgJobs.stopPolling();
  bgJobs.jobs = [];
  bgJobs.readAtMs = null;
  bgJobs.prevStatusById.clear();
  shell.uninstall();
  localStorage.clear();
});

const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, " ").trim() ?? "";
const job = (over: Partial<BgJobRecord>): BgJobRecord => ({
  id: "bg-b",
  command: "bash ke-fix-build.sh",
  conv_id: "c1",
  sandbox: true,
  started_at: 1_800_000_000,
  finished_at: null,
  status: "running",
  exit_code: null,
  stdout: "",
  stderr: "",
  bytes_truncated: false,
  promoted_mid_exec: false,
  injected: false,
  ...over,
});

describe("build card", () => {
  it("shows the repair plan's steps and the time they leave unattributed", async () => {
    listed = [
      job({
        status: "done",
        exit_code: 0,
        finished_at: 1_800_000_045,
        stdout: ["::ke-build:: phase=typecheck status=done duration=10", "::ke-build:: phase=tests status=done duration=20", "::ke-build:: phase=compile status=skipped", "::ke-build:: status=success"].join("\n"),
      }),
    ];
    const el = show(BuildJobCard, { bgId: "bg-b", command: "bash ke-fix-build.sh", raw: false });
    await bgJobs.refresh();
    flushSync();
    const card = el.querySelector(".build-card")!;
    expect(card.classList.contains("build-ok")).toBe(true);
    expect(text(card.querySelector(".build-badge"))).toBe("✓ terminé");
    expect([...card.querySelectorAll(".build-step")].map((s) => s.getAttribute("data-status"))).toEqual(["done", "done", "none", "skipped"]);
    expect(text(card.querySelector(".build-step[data-step='compile'] .step-duration"))).toBe("skippé — inputs Rust inchangés ou déjà certifiés");
    expect(text(card.querySelector(".build-gap"))).toBe("⚠ 15 s non attribué");
    expect(text(card.querySelector(".build-logs-toggle"))).toBe("Voir les logs");
  });

  it("says a build that exits with 2 before any step did not start, and unfolds its logs once", async () => {
    listed = [job({ command: "cmake --build build", status: "done", exit_code: 2, finished_at: 1_800_000_003, stderr: "CMake Error: <b onclick=alert(1)>x</b> & 'y'" })];
    const el = show(BuildJobCard, { bgId: "bg-b", command: "cmake --build build", raw: true });
    await bgJobs.refresh();
    flushSync();
    expect(text(el.querySelector(".build-badge"))).toBe("non démarré (exit 2)");
    expect(text(el.querySelector(".build-note"))).toBe("Aucun build n’a démarré — sortie du script ci-dessous.");
    const logs = el.querySelector(".build-logs")!;
    expect(logs.textContent).toContain("$ cmake --build build\nCMake Error: <b onclick=alert(1)>x</b> & 'y'");
    expect(logs.querySelector("b")).toBeNull();
    expect(logs.innerHTML).toContain("&lt;b onclick=alert(1)&gt;x&lt;/b&gt; &amp; 'y'");
    (el.querySelector(".build-logs-toggle") as HTMLButtonElement).click();
    flushSync();
    expect(el.querySelector(".build-logs")).toBeNull();
    await bgJobs.refresh();
    flushSync();
    expect(el.querySelector(".build-logs")).toBeNull();
  });

  it("copies the build id and marks it for a second", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    listed = [job({ stdout: `::ke-build:: build_id=${id} journal=%2Ftmp%2Fj.jsonl` })];
    shell.uninstall();
    shell = installFakeShell({ bash_bg_list: () => listed, "plugin:clipboard-manager|write_text": () => null, append_park_event: () => null });
    Object.defineProperty(navigator, "clipboard", { value: {}, configurable: true });
    const el = show(BuildJobCard, { bgId: "bg-b", command: "bash ke-fix-build.sh", raw: false });
    await bgJobs.refresh();
    flushSync();
    const button = el.querySelector(".build-id") as HTMLButtonElement;
    expect(text(button)).toBe("⧉ 0f1e2d3c");
    expect(button.title).toBe(`${id}\nCliquer pour copier\n/tmp/j.jsonl`);
    button.click();
    await vi.waitFor(() => expect(text(button)).toBe("✓"));
    expect(shell.callsOf("plugin:clipboard-manager|write_text").map((c) => c.args)).toEqual([{ text: id }]);
    vi.advanceTimersByTime(1000);
    flushSync();
    expect(text(button)).toBe("⧉ 0f1e2d3c");
    vi.useRealTimers();
  });

  it("kills the job once however often Stop is clicked", async () => {
    listed = [job({ stdout: "[3/40] Building CXX object core/x.cpp.o" })];
    const el = show(BuildJobCard, { bgId: "bg-b", command: "cmake --build build", raw: true });
    await bgJobs.refresh();
    flushSync();
    expect(text(el.querySelector(".build-badge"))).toBe("en cours…");
    expect(text(el.querySelector(".build-progress .units"))).toBe("3/40");
    const stop = el.querySelector(".build-stop") as HTMLButtonElement;
    stop.click();
    stop.click();
    await settle();
    expect(shell.callsOf("bash_bg_kill")).toHaveLength(1);
  });

  it("follows a background run_bash build and a build call, not a plain command", () => {
    const bash = (command: string, over: Record<string, unknown> = {}) =>
      buildCardProps({ id: "t1", name: "run_bash", status: "success", input: { command, background: true }, result: "[sandbox-exec] Started in background. bg_id=bg-t1", ...over } as never);
    expect(bash("cmake --build build -j4")).toMatchObject({ bgId: "bg-t1", raw: true, command: "cmake --build build -j4" });
    expect(bash("bash scripts/ke-fix-build.sh")).toMatchObject({ raw: false });
    expect(bash("sleep 10")).toBeNull();
    expect(buildCardProps({ id: "t2", name: "build", status: "success", input: { target: "check" }, result: "ok" } as never)).toMatchObject({ bgId: "bg-t2", raw: true });
  });

  it.each([
    ["default layout, known title", {}, "cmake --build build", true, undefined, { title: "Compilation C++", script: "cmake --build" }],
    ["custom title from the settings", { "build_title_cmake___build": "Compil" }, "cmake --build build", true, undefined, { title: "Compil", script: "cmake --build" }],
    ["blank custom title falls back to the known one", { "build_title_ctest": "  " }, "ctest --test-dir build", true, undefined, { title: "Tests C++", script: "ctest" }],
    ["the repair script", {}, "anything", false, undefined, { title: "Validation du code", script: "ke-fix-build.sh" }],
    ["unknown script takes the given title", {}, "make all", true, "build check", { title: "build check", script: "build" }],
    ["script only", { build_title_layout: "Script seul" }, "cmake --build build", true, undefined, { title: "cmake --build", script: null }],
    ["title only", { build_title_layout: "Titre seul" }, "cmake --build build", true, undefined, { title: "Compilation C++", script: null }],
  ])("titles the card: %s", (_name, over, command, raw, title, expected) => {
    expect(buildCardTitle({ command, raw, title }, { ...defaultCfg(), ...over })).toEqual(expected);
  });

  it("reads the layout and titles from the UI settings, and follows their change", async () => {
    setCfgValue(loadCfg(), "build_title_cmake___build", "Compilation maison");
    const el = show(BuildJobCard, { bgId: "bg-b", command: "cmake --build build", raw: true });
    expect(text(el.querySelector(".build-title"))).toBe("Compilation maison");
    expect(text(el.querySelector(".build-script"))).toBe("cmake --build");
    setCfgValue(loadCfg(), "build_title_layout", "Script seul");
    flushSync();
    expect(text(el.querySelector(".build-title"))).toBe("cmake --build");
    expect(el.querySelector(".build-script")).toBeNull();
  });

  it("breaks the compile step down by cause, and a step's details with what they leave", () => {
    const p = parseBuildProgress(
      [
        "::ke-build:: raw_step=compile status=done duration=20",
        "::ke-build:: cpp_summary executed=40 total=120 work=60 build_script_compile=2 build_script_run=1 app_lib=30 app_bin=7 other=20",
        "::ke-build:: ccache_summary events=40 cacheable=32 hits=24 misses=8 passthrough=8 errors=0 hit_ms=1500 compile_ms=41000 restore_ms=500 restored_bytes=12500000",
        "::ke-build:: raw_step=tests status=done duration=12",
        "::ke-build:: step_detail step=tests label=unit%C3%A9s duration=0.4",
        "::ke-build:: step_detail step=tests label=int%C3%A9gration duration=10.5 count=3",
        "::ke-build:: step_detail step=tests label=e2e duration=1 status=running",
      ].join("\n"),
    );
    const plan = buildPlanFromCommand("cmake --build build");
    const row = (key: string, duration: number | null) => ({ ...plan.steps[0]!, key, status: "done" as const, duration, active: false });
    const compile = stepBreakdown(plan, row("compile", 20), p)!;
    expect(compile.measured).toBe("40 / 120 unités mesurées");
    expect(compile.rows.map((r) => `${r.label}: ${r.value}`)).toEqual([
      "Σ travail des unités (CPU cumulé): 60,0 s",
      "Parallélisme moyen: ×3,0",
      "ccache · hits: 24 (75 %)",
      "ccache · misses: 8 (25 %)",
      "ccache · pass-through: 8",
      "Travail des hits: 1,5 s",
      "Compilation des misses: 41,0 s",
      "E/S de restauration: 0,5 s · 12,5 Mo",
      "build.rs · compilation: 2,0 s",
      "build.rs · exécution: 1,0 s",
      "zentrova-desktop · lib/codegen: 30,0 s",
      "zentrova-desktop · bin/link: 7,0 s",
      "Autres unités: 20,0 s",
      "Écart parallélisme / orchestration: −40,0 s",
    ]);
    const tests = stepBreakdown(plan, row("tests", 12), p)!;
    expect(tests.measured).toBeNull();
    expect(tests.rows.map((r) => [r.label, r.value, r.tone])).toEqual([
      ["unités", "0,4 s", "fast"],
      ["intégration ×3", "10,5 s", "slow"],
      ["e2e", "en cours", "running"],
      ["Infrastructure / orchestration", "0,1 s", undefined],
    ]);
    expect(stepBreakdown(plan, row("bundle", 3), p)).toBeNull();
  });

  it("reads a refused guard and a run interrupted by the app's closing", () => {
    const facts = { output: "", exit: null, jobRunning: false, startMs: 0, endMs: null, orphanChecked: true, stopping: false };
    expect(buildCardView({ bgId: "b", command: "cmake --build b", raw: true, guardRefused: true }, facts, 10).badge).toBe("refusé");
    const lost = buildCardView({ bgId: "b", command: "cmake --build b", raw: true }, facts, 10);
    expect([lost.badge, lost.className, lost.note]).toEqual(["⚠ interrompu", "build-interrupted", "⚠ Build interrompu — l'app a été fermée avant la fin. Relance-le si besoin."]);
  });
});

describe("timeline card forms", () => {
  const model = (over: Partial<TimelineCardModel>): TimelineCardModel => ({
    icon: "🔧",
    title: "Fix abc",
    context: null,
    startedAtMs: 0,
    endedAtMs: 45_000,
    nodes: [{ ...blankStep("a", "a"), state: "done", durationMs: 40_000, detailed: true }],
    failure: null,
    ...over,
  });

  it("draws the re-read line in its tone and the waiting class", () => {
    const el = show(TimelineCard, { card: model({ reread: { tone: "waiting", text: "Relecture en attente" } }), now: 50_000 });
    const card = el.querySelector(".timeline-card")!;
    expect(card.classList.contains("timeline-card-waiting")).toBe(true);
    expect(el.querySelector(".reread")?.getAttribute("data-tone")).toBe("waiting");
    expect(text(el.querySelector(".gap"))).toBe("⚠ 5,0 s non attribué");
    const failed = show(TimelineCard, { card: model({ reread: { tone: "failed", text: "KO" } }), now: 50_000 });
    expect(failed.querySelector(".timeline-card")!.classList.contains("timeline-card-failed")).toBe(true);
  });

  it("shows a folded older attempt as one button that unfolds for good", () => {
    const el = show(TimelineCard, { card: model({}), now: 50_000, folded: { kind: "essai", clock: "10:02:03", mark: "✗", cause: "gate refusée" } });
    const button = el.querySelector(".timeline-card-folded") as HTMLButtonElement;
    expect(text(button)).toBe("Tentative précédente — déplier ✗ essai 10:02:03 gate refusée ▸");
    expect(el.querySelector(".timeline-card-head")).toBeNull();
    button.click();
    flushSync();
    expect(el.querySelector(".timeline-card-folded")).toBeNull();
    expect(text(el.querySelector(".title"))).toBe("Fix abc");
  });
});
