import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, setGuardStorage, wakeScheduler } from "$features/agent-guards";
import { armWakeOnDone } from "./wakeOnDone";
import { bgJobs } from "./bgJobs";
import { resetSlotWaitersForTests } from "./slotWaiters";
import { BgJobsStore, shellReplyTimeoutMs, summarizeStream, jobStatusText, type BgJobRecord } from "../index";
import { invokeShellCommand } from "./shellCall";
import { resetShellRoadForTests } from "./shellRoad";

const job = (over: Partial<BgJobRecord>): BgJobRecord => ({
  id: "bg-1", command: "make", conv_id: "c", sandbox: true, started_at: 0, finished_at: null, status: "running", exit_code: null,
  stdout: "", stderr: "", bytes_truncated: false, promoted_mid_exec: false, injected: false, ...over,
});

let shell: FakeShell;
const parked = () => shell.callsOf("append_park_event").map((c) => (c.args as { entry: Record<string, unknown> }).entry);
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = installFakeShell({ append_park_event: () => null });
  wakeScheduler().cancelAll();
  resetShellRoadForTests();
  resetSlotWaitersForTests();
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
  vi.useRealTimers();
});

describe("shell reply time-out", () => {
  it.each([[10_000, 40_000], [undefined, 60_000], [500_000, 150_000], [500, 30_500]])("time-out %s → %s ms", (t, ms) => {
    expect(shellReplyTimeoutMs(t)).toBe(ms);
  });

  it("gives up with the « Retour IPC » text and records the failure", async () => {
    vi.useFakeTimers();
    shell.on("exec_bash", () => new Promise(() => {}));
    const pending = invokeShellCommand("exec_bash", { args: { command: "ls", timeout_ms: 500 } }, {
      command: "ls", convId: "c", toolCallId: "t", path: "sandbox", projectPath: "/p",
    }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(30_500);
    expect(await pending).toMatch(/^Retour IPC « exec_bash » absent après 30\.5 s\. La commande a pu démarrer/);
    expect(parked().map((e) => [e.event, e.outcome ?? e.phase, e.error_kind])).toEqual([
      ["tool_exec_timeout", "exec_bash", undefined],
      ["run_bash_outcome", "error", "other"],
    ]);
  });
});

describe("background-jobs store", () => {
  it("gives one toast and one outcome record per job that ends, and fires its wake", async () => {
    vi.useFakeTimers();
    let status = "running";
    shell.on("bash_bg_list", () => [job({ status, exit_code: status === "done" ? 0 : null, stdout: "ok" })]);
    const store = new BgJobsStore();
    wakeScheduler().scheduleBgWait("c", "build fini", "bg-1");
    store.startPolling();
    await vi.advanceTimersByTimeAsync(1500);
    status = "done";
    await vi.advanceTimersByTimeAsync(3000);
    expect(store.toasts).toMatchObject([{ jobId: "bg-1", status: "done", exitCode: 0 }]);
    expect(parked().filter((e) => e.event === "run_bash_outcome")).toMatchObject([{ outcome: "exited", path: "background", classified: null, exit_code: 0 }]);
    expect(wakeScheduler().hasPending("c")).toBe(false);
    store.stopPolling();
  });

  it("drains a conversation's finished jobs once, and kills the job watched by an aborted wake", async () => {
    const jobs = [job({ id: "bg-a", status: "done", exit_code: 0, stdout: "fini" }), job({ id: "bg-b", conv_id: "other", status: "done" })];
    shell
      .on("bash_bg_list", () => jobs)
      .on("bash_bg_drain", ({ args }) => jobs.find((j) => j.id === args.id))
      .on("bash_bg_remove", ({ args }) => void jobs.splice(jobs.findIndex((j) => j.id === args.id), 1));
    const store = new BgJobsStore();
    await store.refresh();
    const drained = await store.drainPendingForInjection("c");
    expect(drained.map((j) => j.id)).toEqual(["bg-a"]);
    expect(await store.drainPendingForInjection("c")).toEqual([]);

    shell.on("bash_bg_list", () => [job({ id: "bg-w", status: "running" }), job({ id: "bg-abort", status: "done" })]).on("bash_bg_kill", () => null);
    wakeScheduler().scheduleBgWait("c", "prêt", "bg-w", null, "bg-abort");
    await store.refresh();
    await vi.waitFor(() => expect(shell.callsOf("bash_bg_kill").map((c) => (c.args as { args: { id: string } }).args.id)).toEqual(["bg-w"]));
  });
});

describe("wake on done", () => {
  const request = (command: string, convId: string | null = "c", cwd: string | null = "/p", useSandbox = true) => ({
    command, cwd, projectPath: "/p", convId, wakeReason: "fini", jobId: "bg-j", useSandbox, autoBackgrounded: false, autoWakeOnDone: false,
  });

  it.each<[string, string | null, string | null, RegExp, number, boolean?]>([
    ["make", null, "/p", /aucune conversation active/, 0],
    ["npm run dev", "c", "/p", /^\n🚫 wake_on_done NON armé/, 0],
    ["./scripts/dev.sh", "c", "/p", /^\n🚫 wake_on_done NON armé/, 0],
    ["make", "c", "/p", /^\n✅ wake_on_done armed: you WILL/, 1],
    ["./scripts/dev.sh --slot=3", "c", "/p", /READINESS du slot 3 \(`\/health` port 17875\)/, 1, false],
    ["bash scripts/dev.sh", "c", "/w/is-4-fix", /READINESS du slot 4/, 1, false],
  ])("%s (conversation %s, folder %s)", async (command, convId, cwd, text, wakes, sandbox = true) => {
    shell.on("bash_bg_list", () => [job({ id: "bg-j" })]).on("dev_slot_wait_ready", () => new Promise(() => {}));
    const answer = await armWakeOnDone(request(command, convId, cwd, sandbox));
    expect(answer).toMatch(text);
    expect(wakeScheduler().pendingFor("c")).toHaveLength(wakes);
    if (!sandbox) {
      expect(wakeScheduler().pendingFor("c")[0]).toMatchObject({ jobId: "bg-j-ready", abortJobId: "bg-j" });
      expect(shell.callsOf("dev_slot_wait_ready")[0]!.args).toEqual({ slot: Number(/\d/.exec(answer)![0]), jobId: "bg-j" });
      expect(shell.callsOf("bash_bg_start")).toHaveLength(0);
    }
    wakeScheduler().cancelAll();
  });

  it("wakes the conversation when the slot answers, not while dev.sh runs on", async () => {
    let answerSlot!: (v: string) => void;
    shell.on("bash_bg_list", () => [job({ id: "bg-j" })]).on("dev_slot_wait_ready", () => new Promise((r) => (answerSlot = r)));
    const answer = await armWakeOnDone(request("./scripts/dev.sh --slot=3", "c", "/p", false));
    expect(answer).toContain("dès que l'app répond");
    // The server job runs and the waiter waits: a refresh of the job list fires nothing.
    await bgJobs.refresh();
    expect(wakeScheduler().pendingFor("c")).toHaveLength(1);
    answerSlot("ready");
    await vi.waitFor(() => expect(wakeScheduler().recentFor("c")[0]).toMatchObject({ status: "fired", jobId: "bg-j-ready" }));
    bgJobs.stopPolling();
  });

  it("also wakes when dev.sh ends before its slot answers", async () => {
    let status = "running";
    shell.on("bash_bg_list", () => [job({ id: "bg-j", status })]).on("dev_slot_wait_ready", () => new Promise(() => {}));
    await armWakeOnDone(request("./scripts/dev.sh --slot=5", "c", "/p", false));
    expect(wakeScheduler().pendingFor("c")).toHaveLength(1);
    status = "error";
    await bgJobs.refresh();
    expect(wakeScheduler().recentFor("c")[0]).toMatchObject({ status: "fired", jobId: "bg-j-ready", abortJobId: "bg-j" });
    bgJobs.stopPolling();
  });

  it("arms nothing when the back end refuses the waiter", async () => {
    shell.on("bash_bg_list", () => [job({ id: "bg-j" })]).on("dev_slot_wait_ready", () => {
      throw "slot must be between 0 and 19";
    });
    const answer = await armWakeOnDone(request("./scripts/dev.sh --slot=3", "c", "/p", false));
    expect(answer).toBe(
      "\n⚠️ wake_on_done non armé : impossible de lancer le waiter readiness (slot must be between 0 and 19). Relance via `./scripts/dev-ready.sh --slot=3` (sort à la readiness).",
    );
    expect(wakeScheduler().pendingFor("c")).toHaveLength(0);
    bgJobs.stopPolling();
  });

  it("never promises the readiness from the sandbox, which cannot reach the slot: the wake waits for dev.sh", async () => {
    shell.on("bash_bg_list", () => [job({ id: "bg-j" })]);
    const answer = await armWakeOnDone(request("./scripts/dev.sh --slot=3"));
    expect(answer).toBe(
      "\n⚠️ wake_on_done non armé : impossible de lancer le waiter readiness (la sandbox refuse les sockets réseau : le serveur dev a besoin de la sandbox désactivée). Relance via `./scripts/dev-ready.sh --slot=3` (sort à la readiness).",
    );
    expect(shell.callsOf("dev_slot_wait_ready")).toHaveLength(0);
    expect(shell.callsOf("bash_bg_start")).toHaveLength(0);
    expect(wakeScheduler().pendingFor("c")).toMatchObject([{ jobId: "bg-j" }]);
    wakeScheduler().cancelAll();
  });

  it("stops the back end's waiter when its wake is cancelled, and only that one", async () => {
    shell.on("bash_bg_list", () => [job({ id: "bg-j" })]).on("dev_slot_wait_ready", () => new Promise(() => {})).on("bash_bg_kill", () => null);
    await armWakeOnDone(request("./scripts/dev.sh --slot=3", "c", "/p", false));
    wakeScheduler().scheduleDelay("c", "plus tard", 60);
    wakeScheduler().cancelAll("c");
    expect(shell.callsOf("bash_bg_kill").map((c) => c.args)).toEqual([{ args: { id: "bg-j-ready" } }]);
    bgJobs.stopPolling();
  });

  it("fires at once when the command already ended", async () => {
    shell.on("bash_bg_list", () => [job({ id: "bg-j", status: "done" })]);
    await armWakeOnDone(request("make"));
    expect(wakeScheduler().recentFor("c")[0]).toMatchObject({ status: "fired", jobId: "bg-j" });
  });
});

describe("job texts", () => {
  it("shows a job's status and summarises big outputs", () => {
    expect(jobStatusText(job({ status: "done", exit_code: 0 }))).toBe("[sandbox-exec] bg_id=bg-1 status=done exit_code=0 cmd=`make`\n\n(aucune sortie)");
    expect(summarizeStream("stdout", "x".repeat(4000))).toBe(`--- stdout ---\n${"x".repeat(4000)}`);
    expect(summarizeStream("stdout", "x".repeat(4001))).toContain("… (1 caractères omis ; sortie complète disponible dans le panneau BG) …");
    const big = summarizeStream("stdout", `\x1b[32mCompiling\x1b[0m\r${"y".repeat(35_000)}\nFinished release`)!;
    expect(big).toMatch(/⚠️ sortie brute estimée ~10\u202f0\d\d tokens — contenu résumé, pas recopié\./);
    expect(big).toContain("résultat:\n- Finished release");
    expect(big).not.toContain("\x1b");
    const long = summarizeStream("stdout", `Building [=] 1/2: ${"z".repeat(282)}`)!;
    expect(long).toContain(" … (80 caractères omis) … ");
  });
});
