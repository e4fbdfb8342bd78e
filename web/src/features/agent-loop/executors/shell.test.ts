import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { createWakeScheduler, memoryStorage, setGuardStorage, wakeScheduler } from "$features/agent-guards";
import { executeTool, runBashCwdOf, unwrapGuardedCommand } from "../index";
import { bgJobs } from "./bgJobs";
import { resetShellFoldersForTests } from "./shellFolder";

let shell: FakeShell;
const ctx = { projectPath: "/p", convId: "c-shell" };
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = installFakeShell({
    append_park_event: () => null,
    worktree_guard_decide: () => ({ decision: "allow" }),
    unsafe_bash_get_enabled: () => false,
  });
  vi.spyOn(console, "info").mockImplementation(() => {});
  wakeScheduler().cancelAll();
});
afterEach(() => {
  resetShellFoldersForTests();
  bgJobs.stopPolling();
  shell.uninstall();
  setGuardStorage(null);
  vi.restoreAllMocks();
});

describe("run_bash", () => {
  it("runs in the sandbox, keeps the shell folder and writes the result answer", async () => {
    shell.on("exec_bash", () => ({ stdout: "hi\n", stderr: "", exit_code: 0, sandbox_used: true, cwd: "/p/sub" }));
    const r = await executeTool({ id: "t1", name: "run_bash", input: { command: "echo hi" } }, ctx);
    expect(r).toMatchObject({ output: "[sandbox-exec] exit=0 cwd=/p/sub\n\n--- stdout ---\nhi\n", isError: false });
    const sent = (shell.callsOf("exec_bash")[0]!.args as { args: { command: string } }).args;
    expect(sent).toMatchObject({ project_path: "/p", id: "bg-t1", conv_id: "c-shell" });
    // The resource guard wraps the command; the agent's own text is inside, unchanged.
    expect(unwrapGuardedCommand(sent.command)).toBe("echo hi");
    expect(runBashCwdOf("c-shell")).toBe("/p/sub");
  });

  it("starts a sandboxed background job named after the call", async () => {
    shell.on("bash_bg_start", (a) => ({ id: a.args.id, sandbox: a.args.sandbox }));
    const r = await executeTool({ id: "t2", name: "run_bash", input: { command: "sleep 5", background: true } }, ctx);
    expect(r.output).toMatch(/^\[sandbox-exec\] Started in background\. bg_id=bg-t2\n/);
    expect(r.output).toContain("ℹ️ Aucun wake_on_done armé");
    expect(shell.callsOf("bash_bg_start")[0]!.args).toMatchObject({ args: { id: "bg-t2", sandbox: true } });
  });

  it("carries the retry arguments of a sandbox-blocked run and fails on a non-zero exit", async () => {
    shell.on("exec_bash", () => ({ stdout: "", stderr: "Permission denied", exit_code: 1, sandbox_used: true, sandbox_blocked: { kind: "filesystem_write", description: "écriture", detail: "/etc/x" } }));
    const r = await executeTool({ id: "t3", name: "run_bash", input: { command: "touch /etc/x", timeout_ms: 5000 } }, ctx);
    expect(r).toMatchObject({ isError: true, sandboxBlocked: { kind: "filesystem_write", description: "écriture", detail: "/etc/x" }, bashRetryArgs: { command: "touch /etc/x", timeoutMs: 5000 } });
  });

  it("refuses an empty command", async () => {
    expect(await executeTool({ id: "t4", name: "run_bash", input: { command: " " } }, ctx)).toMatchObject({ output: "command requis", isError: true });
  });
});

describe("schedule_wakeup", () => {
  it("arms a delayed wake, and cancel without a token quotes it without cancelling", async () => {
    const armed = await executeTool({ id: "w1", name: "schedule_wakeup", input: { reason: "relire les tests", delay_seconds: 120 } }, ctx);
    expect(armed.output).toMatch(/^✅ Nouveau réveil armé : « relire les tests » — dans ~120s\.\nLe tour va se terminer/);
    const token = wakeScheduler().pendingFor("c-shell")[0]!.token;
    const cancel = await executeTool({ id: "w2", name: "schedule_wakeup", input: { cancel: true } }, ctx);
    expect(cancel.output).toContain(`cancel_token:"${token}"`);
    expect(wakeScheduler().hasPending("c-shell")).toBe(true);
    const done = await executeTool({ id: "w3", name: "schedule_wakeup", input: { cancel_token: token } }, ctx);
    expect(done.output).toBe(`🗑️ Réveil annulé : « relire les tests » (jeton "${token}"). Plus aucun réveil armé désormais — rien ne te ré-engagera.`);
  });

  it("asks for a delay or a background wait", async () => {
    const r = await executeTool({ id: "w4", name: "schedule_wakeup", input: { reason: "x" } }, ctx);
    expect(r).toMatchObject({ isError: true, output: "schedule_wakeup : fournis `delay_seconds` (> 0) et/ou `wait_for_bg: true`." });
    expect(createWakeScheduler).toBeTypeOf("function");
  });
});

describe("run_bash preparation limit", () => {
  it("turns a 30 s stall of the switch read into the time-limit failure", async () => {
    vi.useFakeTimers();
    const { executeToolWithTimeLimit } = await import("../dispatcher");
    shell.on("unsafe_bash_get_enabled", () => new Promise(() => {}));
    const pending = executeToolWithTimeLimit({ id: "p1", name: "run_bash", input: { command: "ls" } }, ctx);
    await vi.advanceTimersByTimeAsync(30_000);
    const r = await pending;
    expect(r).toMatchObject({ isError: true });
    expect(r.output).toMatch(/^Outil interrompu — « run_bash » n'a rien rendu après 30 s/);
    expect(shell.callsOf("append_park_event").at(-1)!.args).toMatchObject({ entry: { event: "tool_exec_timeout", phase: "preparation" } });
    vi.useRealTimers();
  });
});

describe("wake on done", () => {
  it("arms a wake bound to the job, but never waits for a development server", async () => {
    shell.on("bash_bg_start", (a) => ({ id: a.args.id, sandbox: true })).on("bash_bg_list", () => [{ id: "bg-k1", status: "running" }]);
    const r = await executeTool({ id: "k1", name: "run_bash", input: { command: "make test", wake_on_done: true, reason: "tests finis" } }, ctx);
    expect(r.output).toContain(
      "✅ wake_on_done armed (wake_on_done implies background — the command was detached automatically): you WILL be re-engaged automatically when this command finishes",
    );
    expect(wakeScheduler().pendingFor("c-shell")).toMatchObject([{ kind: "bg", jobId: "bg-k1", reason: "tests finis" }]);
    const dev = await executeTool({ id: "k2", name: "run_bash", input: { command: "npm run dev", wake_on_done: true } }, ctx);
    expect(dev.output).toContain("🚫 wake_on_done NON armé : cette commande ressemble à un serveur/watch permanent");
    expect(wakeScheduler().pendingFor("c-shell")).toHaveLength(1);
  });
});

describe("readiness of a background dev slot", () => {
  // The back end answers the sandbox it used; a job it ran unconfined can listen, one it
  // confined cannot, whatever the call asked for.
  it.each([
    [false, 1, /READINESS du slot 3/],
    [true, 0, /la sandbox refuse les sockets réseau/],
  ])("follows the sandbox bash_bg_start used (%s), not the one asked for", async (used, waiters, answer) => {
    shell
      .on("bash_bg_start", (a) => ({ id: a.args.id, sandbox: used }))
      .on("bash_bg_list", () => [{ id: "bg-r1", status: "running" }])
      .on("dev_slot_wait_ready", () => new Promise(() => {}));
    const r = await executeTool({ id: "r1", name: "run_bash", input: { command: "./scripts/dev.sh --slot=3", wake_on_done: true } }, ctx);
    expect((shell.callsOf("bash_bg_start")[0]!.args as { args: { sandbox: boolean } }).args.sandbox).toBe(true);
    expect(shell.callsOf("dev_slot_wait_ready")).toHaveLength(waiters);
    expect(r.output).toMatch(answer);
    expect(r.output.startsWith(used ? "[sandbox-exec]" : "[no sandbox]")).toBe(true);
  });
});

describe("background job poller", () => {
  it("fires the job's wake once the job list no longer shows it running", async () => {
    vi.useFakeTimers();
    let status = "running";
    shell.on("bash_bg_start", (a) => ({ id: a.args.id, sandbox: true })).on("bash_bg_list", () => [{ id: "bg-p1", status }]);
    await executeTool({ id: "p1", name: "run_bash", input: { command: "make", wake_on_done: true, reason: "build fini" } }, ctx);
    await vi.advanceTimersByTimeAsync(2000);
    expect(wakeScheduler().hasPending("c-shell")).toBe(true);
    status = "done";
    await vi.advanceTimersByTimeAsync(2000);
    expect(wakeScheduler().hasPending("c-shell")).toBe(false);
    expect(wakeScheduler().recentFor("c-shell")[0]).toMatchObject({ reason: "build fini", status: "fired" });
    vi.useRealTimers();
  });
});

describe("dbexplore", () => {
  it("inspects the database at the path resolved in the project, and returns the bridge's failure", async () => {
    shell.on("dbexplore_inspect", () => { throw "Command dbexplore_inspect not found"; });
    const r = await executeTool({ id: "d1", name: "dbexplore", input: { db_path: "data/app.db" } }, ctx);
    expect(r).toMatchObject({ isError: true, output: "Command dbexplore_inspect not found" });
    expect(shell.callsOf("dbexplore_inspect")[0]!.args).toEqual({ args: { db_path: "/p/data/app.db", sample_size: null, n_preview: null, top_uniques: null } });
    expect(await executeTool({ id: "d2", name: "dbexplore", input: {} }, ctx)).toMatchObject({ output: "db_path requis" });
  });
});
