// @vitest-environment happy-dom
// The build card of a background build run and the timeline card's re-read, waiting and folded forms.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushSync } from "svelte";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { mountKit, settle } from "$lib/testing/mountKit";
import { bgJobs, type BgJobRecord } from "$features/agent-loop";
import { TimelineCard, blankStep, type TimelineCardModel } from "$features/timeline";
import BuildJobCard from "./BuildJobCard.svelte";
import { buildCardProps, buildCardTitle, buildCardView } from "./buildJob";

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
    expect(buildCardTitle({ command: "cmake --build build", raw: true }, "Titre + script", { "cmake --build": "Compilation" })).toEqual({ title: "Compilation", script: "cmake --build" });
    expect(buildCardTitle({ command: "x", raw: false }, "Script seul")).toEqual({ title: "ke-fix-build.sh", script: null });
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
