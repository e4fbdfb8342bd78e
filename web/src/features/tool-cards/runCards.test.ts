// @vitest-environment happy-dom
// The run cards as the transcript draws them: a bench run read from its result or from its
// background job, the live view of a background command, and a saved timeline card.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { flushSync } from "svelte";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { mountKit, settle } from "$lib/testing/mountKit";
import { bgJobs, type BgJobRecord } from "$features/agent-loop";
import { timelineCardView } from "$features/timeline";
import BenchJobCard from "./BenchJobCard.svelte";
import BashLiveView from "./BashLiveView.svelte";
import TimelineMessageCard from "./TimelineMessageCard.svelte";
import ToolCard from "./ToolCard.svelte";
import { toolViewState } from "./viewStates.svelte";

const { show, unmountAll } = mountKit();
let shell: FakeShell;
let listed: BgJobRecord[] = [];

// The cards chunk comes with the step-tree card: the tests load it once as the chunk does.
beforeAll(async () => void (await timelineCardView.load()));
beforeEach(() => {
  document.body.innerHTML = "";
  listed = [];
  shell = installFakeShell({ bash_bg_list: () => listed, append_park_event: () => null });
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
const mk = (fields: string) => `::ke-bench:: ${fields}`;
const job = (over: Partial<BgJobRecord>): BgJobRecord => ({
  id: "bg-1",
  command: "python3 ke-fix-chirurgie.py bench",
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

describe("bench job card", () => {
  it("draws a foreground run from its result: the failed step, the exit without verdict and the output lines as details", () => {
    const result = ["[sandbox-exec] exit=3 cwd=/p", "--- stdout ---", mk("ts=1000 run=chir id8=abcd1234"), mk("ts=2000 step=tests status=running"), "test a … ok", "", "test b … KO"].join("\n");
    const el = show(BenchJobCard, { bgId: "bg-x", finalOutput: result, startedAt: 500, finishedAt: 9000, foreground: true });
    expect(text(el.querySelector(".timeline-card-head"))).toContain("Banc chirurgie");
    expect(text(el.querySelector(".step[data-state='failed'] .label"))).toBe("tests");
    expect(text(el.querySelector(".failure"))).toBe("sortie sans verdict (exit 3)");
    expect([...el.querySelectorAll(".detail-line")].map(text)).toEqual(["test a … ok", "test b … KO"]);
    expect(shell.callsOf("bash_bg_list")).toHaveLength(0);
  });

  it("follows its background job, and keeps what it read once the job leaves the registry", async () => {
    listed = [job({ stdout: [mk("ts=1800000001000 step=build status=running")].join("\n") })];
    const el = show(BenchJobCard, { bgId: "bg-1", finalOutput: "[sandbox-exec] Started in background. bg_id=bg-1", startedAt: 1_800_000_000_000 });
    await settle();
    expect(el.querySelector(".step[data-state='running']")).not.toBeNull();
    listed = [job({ status: "done", exit_code: 0, finished_at: 1_800_000_005, stdout: [mk("ts=1800000001000 step=build status=running"), mk("ts=1800000004000 verdict=ok")].join("\n") })];
    await bgJobs.refresh();
    flushSync();
    expect(el.querySelector(".step[data-state='done']")).not.toBeNull();
    listed = [];
    await bgJobs.refresh();
    flushSync();
    expect(el.querySelector(".step[data-state='done']")).not.toBeNull();
    expect(el.querySelector(".bench-job-card")?.getAttribute("data-orphan")).toBeNull();
  });

  it("is drawn as orphaned when the registry, read after the launch, never held the job and no verdict was read", async () => {
    const el = show(BenchJobCard, { bgId: "bg-gone", finalOutput: `${mk("ts=1000 step=build status=running")}`, startedAt: 1000 });
    await settle();
    expect(shell.callsOf("bash_bg_list").length).toBeGreaterThan(0);
    expect(el.querySelector(".bench-job-card")?.getAttribute("data-orphan")).toBe("true");
    expect(text(el.querySelector(".failure"))).toBe("job introuvable au registre — sortie partielle, fin inconnue");
    // Nothing else needs the registry: the card does not leave the polling on.
    expect(bgJobs.pollHandle).toBeNull();
  });

  it("is the body of a bench run's tool card, and no card for any other command", () => {
    const viewState = toolViewState("c-bench");
    const bench = { id: "t1", name: "run_bash", input: { command: "python3 ke-fix-chirurgie.py bench" }, status: "success", result: `${mk("ts=1000 step=a status=running")}\n${mk("ts=3000 verdict=ok")}`, startedAt: 1000, finishedAt: 4000 };
    expect(show(ToolCard, { event: bench, viewState }).querySelector(".bench-job-card .step[data-state='done']")).not.toBeNull();
    const help = { ...bench, id: "t2", input: { command: "python3 ke-fix-chirurgie.py bench --help" } };
    expect(show(ToolCard, { event: help, viewState }).querySelector(".bench-job-card")).toBeNull();
  });
});

describe("live view of a background command", () => {
  it.each([
    ["running and promoted", [job({ stdout: "ligne 1", stderr: "avert" })], { promoted: true }, "en arrière-plan", "ligne 1\navert"],
    ["running", [job({ stdout: "ligne 1" })], {}, "en cours…", "ligne 1"],
    ["finished in error", [job({ status: "done", exit_code: 2, stderr: "boom" })], {}, "✗ exit 2", "boom"],
    ["never listed, done", [], { done: true, finalOutput: "[sandbox-exec] exit=0 cwd=/p\n--- stdout ---\nbonjour" }, "✓ terminé", "--- stdout ---\nbonjour"],
    ["never listed, still running", [], {}, "en cours…", ""],
  ])("%s", async (_case, jobs, props, status, body) => {
    listed = jobs as BgJobRecord[];
    await bgJobs.refresh();
    const el = show(BashLiveView, { bgId: "bg-1", command: "make test", ...props });
    expect(text(el.querySelector(".status"))).toBe(status);
    expect(el.querySelector(".body")?.textContent ?? "").toBe(body);
    expect(el.querySelector(".command")?.getAttribute("title")).toBe("make test");
  });

  it("keeps the last output once the job has left the registry", async () => {
    listed = [job({ status: "done", exit_code: 0, stdout: "fini" })];
    await bgJobs.refresh();
    const el = show(BashLiveView, { bgId: "bg-1", command: "make", finalOutput: "[sandbox-exec] Started in background. bg_id=bg-1" });
    listed = [];
    await bgJobs.refresh();
    flushSync();
    expect(el.querySelector(".body")?.textContent).toBe("fini");
    expect(text(el.querySelector(".status"))).toBe("✓ terminé");
  });
});

describe("timeline card message", () => {
  it("draws a saved card: its clock, the time no step declared, the failure and its details", () => {
    const start = new Date(2026, 0, 5, 10, 0, 0).getTime();
    const msg = {
      id: 7,
      type: "system",
      content: "🚦 Reprise abcd1234",
      timelineCard: {
        icon: "🚦",
        title: "Reprise abcd1234",
        startedAtMs: start,
        endedAtMs: start + 45_000,
        failure: "preuve absente",
        details: ["slot 2"],
        nodes: [
          { id: "a", label: "carte", state: "done", startedAtMs: start, endedAtMs: start + 20_000 },
          { id: "b", label: "preuve", state: "failed", startedAtMs: start + 20_000, durationMs: 20_000, note: "capture vide" },
        ],
      },
    };
    const el = show(TimelineMessageCard, { msg });
    const head = text(el.querySelector(".timeline-card-head"));
    expect(head).toContain("début 10:00:00 → 10:00:45");
    expect(head).toContain("⚠ 5,0 s non attribué");
    expect(head).toContain("45 s");
    expect([...el.querySelectorAll(".step .label")].map(text)).toEqual(["carte", "preuve"]);
    expect(text(el.querySelector(".note"))).toBe("capture vide");
    expect(text(el.querySelector(".failure"))).toBe("preuve absente");
    expect(text(el.querySelector(".details"))).toContain("slot 2");
    expect(el.querySelector(".timeline-card")?.classList.contains("timeline-card-failed")).toBe(true);
  });

  it("keeps the command line above a finished shell command's output once opened; other tools show none", () => {
    const viewState = toolViewState("c-shell");
    const shellCall = { id: "t3", name: "run_bash", input: { command: "ls -la src", reason: "voir" }, status: "success", result: "--- stdout ---\nfichier.ts" };
    const card = show(ToolCard, { event: shellCall, viewState });
    (card.querySelector(".tool-card-toggle") as HTMLButtonElement).click();
    flushSync();
    expect(card.querySelector(".shell-command")?.textContent).toBe("$ ls -la src");
    const read = show(ToolCard, { event: { id: "t4", name: "read_file", input: { path: "a.ts" }, status: "success", result: "x" }, viewState });
    (read.querySelector(".tool-card-toggle") as HTMLButtonElement).click();
    flushSync();
    expect(read.querySelector(".tool-result-view")).not.toBeNull();
    expect(read.querySelector(".shell-command")).toBeNull();
  });
});
