import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { execFile } from "node:child_process";
import { mkdtemp, mkdir, rm, realpath } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  BROAD_GREP_REFUSAL,
  guardCapMs,
  hasGrep,
  noteShellKind,
  refuseBroadGrep,
  rewriteShellCall,
  wrapBackgroundCommand,
  wrapWithResourceGuard,
} from "./shellGuard";
import { takeExecutedCommand, unwrapGuardedCommand, withOriginalCommand } from "./shellGuardLines";
import { grepPathOperands, resetShellGuardForTests, secondsText } from "./shellGuard";
import { findCommandWord, splitShellCommands } from "$features/agent-guards";

const run = promisify(execFile);
const P = "/home/u/proj";

describe("shell words", () => {
  it.each([
    ["a | b && c; d", [["a"], ["b"], ["c"], ["d"]]],
    ["echo 'x | y' \"a\\\"b\" c\\ d", [["echo", "x | y", 'a"b', "c d"]]],
    ["(cd src; ls)", [["cd", "src"], ["ls"]]],
  ])("%s", (line, expected) => {
    expect(splitShellCommands(line).map((c) => c.map((w) => w.text))).toEqual(expected);
  });

  it.each([
    ["FOO=1 sudo -E nice -n5 grep -r x", "grep"],
    ["nice -n 5 grep x", "5"],
    ["env /usr/bin/grep x", "/usr/bin/grep"],
    ["'grep' -r x", null],
    ["A=1", null],
  ])("the command word of %s is %s", (line, word) => {
    expect(findCommandWord(splitShellCommands(line)[0]!)?.[0]?.text ?? null).toBe(word);
  });
});

describe("broad recursive grep", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell({ "plugin:path|resolve_directory": () => "/home/u" });
    resetShellGuardForTests();
  });
  afterEach(() => shell.uninstall());

  it.each<[string, string, boolean]>([
    ["grep -rn needle .", P, true],
    ["grep -rn needle src", P, false],
    ["cd .. && grep -r needle .", P, true],
    ["grep -r needle ~/.kelvra/skills", P, false],
    ["grep -r needle ~/.kelvra", P, true],
    ["grep needle .", P, false],
    ["grep -r needle /", P, true],
    ["grep -r needle C:/", P, true],
    ["grep -r needle ~", P, true],
    ["grep -r --include=*.md needle src", P, false],
    ["grep -d recurse needle .", P, true],
    ["grep -r -e needle src docs", P, false],
    ["grep -r -e needle src .", P, true],
    ["grep -r needle", P, true],
    ["grep -rn needle .", `${P}/src`, false],
    ["sudo egrep -R x $HOME", P, true],
    ["ls -R .", P, false],
  ])("%s from %s refused: %s", async (command, cwd, refused) => {
    expect(await refuseBroadGrep(command, P, cwd)).toBe(refused ? BROAD_GREP_REFUSAL : null);
  });

  it("takes the option values and the pattern apart from the targets", () => {
    expect(grepPathOperands(["-r", "--include", "*.md", "needle", "src"])).toEqual(["src"]);
    expect(grepPathOperands(["-rA", "3", "x", "a", "b"])).toEqual(["a", "b"]);
    expect(grepPathOperands(["-r", "--", "-x", "dir"])).toEqual(["dir"]);
    expect(grepPathOperands(["x", "src"])).toEqual([]);
    expect([hasGrep("cat a | grep x"), hasGrep("echo grep"), hasGrep("'grep' x")]).toEqual([true, false, false]);
  });
});

describe("time-out and wrapping", () => {
  beforeEach(() => resetShellGuardForTests());

  it.each<[string, unknown, boolean, number | null]>([
    ["make", 90_000, false, 60_000],
    ["make", 20_000, false, 20_000],
    ["make", undefined, false, 60_000],
    ["make", 90_000, true, null],
    ["./scripts/dev.sh --slot=3", 300_000, false, null],
    ["./scripts/dev.sh | grep ready", 300_000, false, 60_000],
  ])("cap of %s with %s (promote %s) is %s", (command, timeout, promote, cap) => {
    expect(guardCapMs(command, timeout, promote)).toBe(cap);
  });

  it.each<[Record<string, unknown>, boolean, unknown]>([
    [{ command: "make", timeout_ms: 90_000 }, true, 60_000],
    [{ command: "make", timeout_ms: 20_000 }, true, 20_000],
    [{ command: "make" }, true, undefined],
    [{ command: "make", timeout_ms: 90_000, promote_on_timeout: true }, false, 90_000],
    [{ command: "make", timeout_ms: 90_000, no_sandbox_nonce: "n" }, false, 60_000],
    [{ command: "bash scripts/dev.sh", timeout_ms: 90_000 }, false, 90_000],
  ])("sends %j wrapped: %s, time-out %s", (args, wrapped, timeout) => {
    const sent = rewriteShellCall("exec_bash_no_sandbox", { args }, "call-1");
    expect(sent.args.command !== args.command).toBe(wrapped);
    expect(unwrapGuardedCommand(sent.args.command as string)).toBe(args.command);
    expect(sent.args.timeout_ms).toBe(timeout);
  });

  it("remembers the command sent per call, and stops wrapping once the shell is PowerShell", () => {
    const sent = rewriteShellCall("exec_bash", { args: { command: "ls", timeout_ms: 90_000 } }, "c1");
    expect(takeExecutedCommand("c1", "ls")).toBe(sent.args.command);
    expect(takeExecutedCommand("c1", "ls")).toBe("ls");
    noteShellKind("exec_bash", { exit_code: 0, shell: "powershell" });
    const plain = rewriteShellCall("exec_bash", { args: { command: "ls", timeout_ms: 90_000 } }, "c2");
    expect(plain.args).toEqual({ command: "ls", timeout_ms: 60_000 });
    expect(wrapBackgroundCommand("grep -r x src")).toBe("grep -r x src");
    noteShellKind("exec_bash", { exit_code: 0 });
    expect(wrapBackgroundCommand("grep -r x src")).not.toBe("grep -r x src");
    expect(wrapBackgroundCommand("sleep 5")).toBe("sleep 5");
    expect(rewriteShellCall("bash_bg_start", { args: { command: "ls" } }).args.command).toBe("ls");
  });

  it("restores the agent's command in a job record, and leaves a plain one as it is", () => {
    const command = "cd src\nprintf '%s\\n' ') &'\n__kesg_job=$! echo";
    const job = { id: "bg-1", command: wrapWithResourceGuard(command, undefined, true) };
    expect(withOriginalCommand(job).command).toBe(command);
    const plain = { id: "bg-2", command: "ls" };
    expect(withOriginalCommand(plain)).toBe(plain);
    expect([secondsText(60_000), secondsText(2500), secondsText(1234)]).toEqual(["60", "2.5", "1.23"]);
  });
});

describe("the supervisor script under real bash", () => {
  let project: string;
  beforeEach(async () => {
    project = await realpath(await mkdtemp(join(tmpdir(), "kesg-")));
    await mkdir(join(project, "sub"));
  });
  afterEach(() => rm(project, { recursive: true, force: true }));

  const bash = (script: string, timeout = 20_000) =>
    run("bash", ["-c", `${script}\necho "__cwd=$PWD"`], { cwd: project, timeout, env: { ...process.env, TMPDIR: project } }).then(
      (r) => ({ ...r, code: 0 }),
      (e: { stdout: string; stderr: string; code: number }) => ({ stdout: e.stdout, stderr: e.stderr, code: e.code }),
    );

  it("reports the folder a cd inside the command ended in, with the command's status", async () => {
    const r = await bash(wrapWithResourceGuard("cd sub && echo inside; (exit 3)", undefined, false));
    expect(r.stdout).toContain("inside");
    expect(r.stdout).toContain(`__cwd=${project}/sub`);
    const status = await bash(`${wrapWithResourceGuard("exit 7", undefined, false)}\necho "rc=$?"`);
    expect(status.stdout).toContain("rc=7");
  });

  it("stops a background command at its cap with the « Shell interrompu » line", async () => {
    const script = wrapWithResourceGuard("sleep 30; echo never", 2000, true);
    const started = Date.now();
    const r = await bash(script);
    expect(Date.now() - started).toBeLessThan(10_000);
    expect(r.stderr).toContain("Shell interrompu : plafond de 2 s atteint.");
    expect(r.stdout).not.toContain("never");
  }, 20_000);

  it("ends with 97 before running the command when no temporary file can be made", async () => {
    const r = await run("bash", ["-c", `${wrapWithResourceGuard("echo ran", undefined, false)}\necho "rc=$?"`], {
      cwd: project,
      env: { ...process.env, TMPDIR: join(project, "missing") },
    }).catch((e: { stdout: string; stderr: string }) => e);
    expect(r.stderr).toContain("Shell : fichier temporaire impossible (mktemp).");
    expect(r.stdout).not.toContain("ran");
  });
});
