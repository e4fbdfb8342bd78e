// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { bgJobs, type BgToast } from "./executors/bgJobs";
import type { BgJobRecord } from "./executors/jobTexts";
import { jobDuration, jobTiming, toastIsError, toastTitle } from "./bgPanelTexts";
import BgJobsPanel from "./BgJobsPanel.svelte";
import BgToasts from "./BgToasts.svelte";

vi.mock("$lib/bridge", () => ({ invoke: vi.fn(async () => []), listen: vi.fn(async () => () => {}) }));

const T0 = 1_700_000_000_000;
const job = (over: Partial<BgJobRecord>): BgJobRecord => ({
  id: "bg-x",
  command: "echo x",
  conv_id: null,
  sandbox: true,
  started_at: T0,
  finished_at: T0 + 999,
  status: "done",
  exit_code: 0,
  stdout: "",
  stderr: "",
  bytes_truncated: false,
  promoted_mid_exec: false,
  injected: false,
  ...over,
});
const toast = (over: Partial<BgToast>): BgToast => ({ id: "t", jobId: "bg-x", command: "echo x", status: "done", exitCode: 0, createdAt: T0, ...over });

describe("the texts of the jobs panel and toasts", () => {
  it.each([
    [0, "0 ms"],
    [999, "999 ms"],
    [1_000, "1s"],
    [42_400, "42s"],
    [61_000, "1m01s"],
    [3_725_000, "62m05s"],
    [-50, "0 ms"],
  ])("a job of %i ms lasts %s", (ms, text) => expect(jobDuration(ms)).toBe(text));

  it("times a running job to now and a finished one to its end, seconds or milliseconds alike", () => {
    expect(jobTiming(job({ finished_at: null, exit_code: null, status: "running" }), T0 + 61_000)).toBe("1m01s");
    expect(jobTiming(job({ started_at: T0 / 1000, finished_at: T0 / 1000 + 2, exit_code: -1 }), 0)).toBe("2s · exit=-1");
  });

  it.each([
    [toast({}), "Tâche BG terminée · exit=0", false],
    [toast({ exitCode: null }), "Tâche BG terminée", false],
    [toast({ status: "killed", exitCode: -1 }), "Tâche BG terminée · exit=-1", true],
    [toast({ status: "error", exitCode: null }), "Tâche BG terminée", true],
    [toast({ exitCode: 2 }), "Tâche BG terminée · exit=2", true],
  ])("toast %#: its title and error style", (t, title, error) => {
    expect(toastTitle(t)).toBe(title);
    expect(toastIsError(t)).toBe(error);
  });
});

describe("the jobs panel and toasts over a scripted store", () => {
  let apps: ReturnType<typeof mount>[] = [];
  afterEach(() => {
    for (const a of apps) unmount(a);
    apps = [];
    bgJobs.jobs = [];
    bgJobs.toasts = [];
    bgJobs.panelOpen = false;
    document.body.innerHTML = "";
    vi.useRealTimers();
  });
  const publish = () => (bgJobs as unknown as { changed(): void }).changed();

  it("lists each job with its mark, timing, output and control, and closes on ×", () => {
    vi.useFakeTimers({ now: T0 + 61_000 });
    bgJobs.jobs = [
      job({ id: "run", command: "sleep 100", status: "running", finished_at: null, exit_code: null }),
      job({ id: "ok", stdout: "bonjour\n", status: "done" }),
      job({ id: "stop", status: "killed", exit_code: -1 }),
      job({ id: "bad", status: "error", exit_code: 3, stderr: "boom", bytes_truncated: true }),
    ];
    bgJobs.panelOpen = true;
    apps.push(mount(BgJobsPanel, { target: document.body }));
    flushSync();
    const dialog = document.querySelector('[role="dialog"][aria-label="Tâches en arrière-plan"]')!;
    expect(dialog.querySelector(".counts")!.textContent).toBe("1 en cours · 3 terminées");
    const row = (id: string) => dialog.querySelector(`.job[data-job-id="${id}"]`)!;
    expect([...dialog.querySelectorAll(".job .mark")].map((e) => e.textContent)).toEqual(["…", "✓", "Arrêtée", "Échec"]);
    expect(row("run").querySelector(".timing")!.textContent).toBe("1m01s");
    expect(row("run").querySelector("button")!.textContent).toBe("Tuer");
    expect(row("ok").querySelector(".timing")!.textContent).toBe("999 ms · exit=0");
    expect(row("ok").querySelector("summary")!.textContent).toBe("Output (8c stdout · 0c stderr)");
    expect(row("stop").querySelector(".timing")!.textContent).toBe("999 ms · exit=-1");
    expect(row("stop").querySelector("summary")).toBeNull();
    expect(row("bad").querySelector("summary")!.textContent).toBe("Output (0c stdout · 4c stderr) · tronqué");
    expect(row("bad").querySelector("button")!.textContent).toBe("Retirer");
    // Output is text, never markup.
    bgJobs.jobs = [job({ id: "html", stdout: "<img src=x onerror=alert(1)>" })];
    publish();
    flushSync();
    expect(row("html").querySelector("img")).toBeNull();
    expect(row("html").querySelector(".stdout")!.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(dialog.querySelector('button[title="Arrêter toutes les tâches en cours"]')).toBeNull();
    (dialog.querySelector('button[aria-label="Fermer"]') as HTMLButtonElement).click();
    flushSync();
    expect(bgJobs.panelOpen).toBe(false);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it("says when there is no job", () => {
    bgJobs.panelOpen = true;
    apps.push(mount(BgJobsPanel, { target: document.body }));
    flushSync();
    expect(document.querySelector(".bg-panel .empty")!.textContent).toBe("Aucun job BG actif.");
  });

  it("dismisses each toast 6 s after it shows, and at once on Masquer", () => {
    vi.useFakeTimers({ now: T0 });
    apps.push(mount(BgToasts, { target: document.body }));
    bgJobs.toasts = [toast({ id: "a" })];
    publish();
    flushSync();
    vi.advanceTimersByTime(3_000);
    bgJobs.toasts = [...bgJobs.toasts, toast({ id: "b", status: "killed", exitCode: -1 })];
    publish();
    flushSync();
    expect([...document.querySelectorAll(".bg-toast")].map((e) => e.classList.contains("error"))).toEqual([false, true]);
    vi.advanceTimersByTime(3_000);
    flushSync();
    expect(bgJobs.toasts.map((t) => t.id)).toEqual(["b"]);
    (document.querySelector('.bg-toast button[aria-label="Masquer"]') as HTMLButtonElement).click();
    flushSync();
    expect(document.querySelectorAll(".bg-toast")).toHaveLength(0);
  });
});
