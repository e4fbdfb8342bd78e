// The fix start over a real preflight script: real bash in a temporary git repository, its live
// output read while it runs, as the back end's run_bash and bash_bg_status would give it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { buildPreflightCommand } from "./command";
import { launchKeFix, type FixStartStore } from "./launch";
import { runPreflight, type ShellRunner } from "./run";

let home: string;
let repo: string;
let shell: FakeShell;

const SCRIPT = `#!/bin/bash
id8="$1"
step() { echo "::ke-fix1:: step=$1 status=start started_at=$(date +%s)"; sleep "$2"; echo "::ke-fix1:: step=$1 status=done duration=\${2%.*}"; }
echo "▶ ingest"; step ingest 0.3; echo "✅ ingest terminé"
echo "▶ Phase 1 automatique"; step prepare 0.6
wt="$(git rev-parse --show-toplevel)/.claude/worktrees/is-3-menu-$id8"
git worktree add -q -b "is/3-menu-$id8" "$wt" >/dev/null 2>&1
step worktree 0.2
echo "BRANCH=is/3-menu-$id8"
echo "WORKTREE=$wt"
echo "REFS:"
echo "  - doc/plan.md — le plan du fix"
`;

beforeAll(() => {
  home = mkdtempSync(join(tmpdir(), "zv-kefix-"));
  repo = join(home, "K.Elvra.Desktop");
  mkdirSync(join(repo, "scripts"), { recursive: true });
  writeFileSync(join(repo, "scripts", "uifx-preflight.sh"), SCRIPT);
  chmodSync(join(repo, "scripts", "uifx-preflight.sh"), 0o755);
  const git = (...args: string[]) => execFileSync("git", args, { cwd: repo, stdio: "ignore" });
  git("init", "-q");
  git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "init");
  shell = installFakeShell({ append_park_event: () => null });
});
afterAll(() => {
  shell.uninstall();
  rmSync(home, { recursive: true, force: true });
});

/** run_bash as real bash in the project; the job's live output answers bash_bg_status. */
function realBash(): ShellRunner & { sawRunning: () => string[] } {
  let live = "";
  let running = false;
  const seen: string[] = [];
  return {
    runBash: (call, context) =>
      new Promise((resolve) => {
        running = true;
        const child = spawn("bash", ["-c", String(call.input.command)], { cwd: context.projectPath });
        child.stdout.on("data", (d) => (live += d));
        child.stderr.on("data", (d) => (live += d));
        child.on("close", (code) => {
          running = false;
          resolve({ output: `[sandbox-exec] exit=${code}\n\n--- stdout ---\n${live}`, isError: code !== 0 });
        });
      }),
    bgStatus: async () => {
      if (running) seen.push(live);
      return running ? { status: "running", stdout: live } : { status: "done", exit_code: 0, stdout: live };
    },
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    now: () => Date.now(),
    uuid: () => "real",
    sawRunning: () => seen,
  };
}

describe("a fix start over a real preflight script", () => {
  it("follows the steps, makes the worktree the project and seeds the session", async () => {
    const built = buildPreflightCommand({ args: "1a2b3c4d", projectPath: repo, toolRoot: repo, callerSlot: null });
    if (!("command" in built)) throw new Error(built.error);
    expect(built.command).toBe(`bash '${repo}/scripts/uifx-preflight.sh' 1a2b3c4d`);

    const bash = realBash();
    const store: FixStartStore = { convId: "c1", projectPath: repo, runBashCwd: null, keFixExecutor: true, messages: [], pendingBashContext: [] };
    const cards: string[] = [];
    const ops: unknown[] = [];
    let project = repo;
    const text = await launchKeFix(built.command, {
      chatStore: store,
      currentProjectPath: () => project,
      openProjectByPathAndWait: async (path) => void (project = path),
      runKeFixAutoPreflight: (command, onProgress) =>
        runPreflight(command, store.projectPath, store.convId, (t) => {
          onProgress(t);
          cards.push(store.messages[0]!.content);
        }, bash, 50),
      requestToolUserChoice: async () => ({ answer: "" }),
      sessionStateUpdate: async (_c, op) => void ops.push(op),
      sessionStateRead: async () => ({ references: [{ path: "doc/plan.md" }] }),
    });

    const worktree = join(repo, ".claude", "worktrees", "is-3-menu-1a2b3c4d");
    expect(existsSync(worktree)).toBe(true);
    // While it ran, the card showed a step running and later steps still pending.
    expect(cards.some((c) => c.includes('data-status="running"><div class="phase-b-step-main"><span>◷ Préparation du worktree'))).toBe(true);
    expect(cards.some((c) => c.includes("✓ Synchronisation des bugs") && c.includes("○ Création du worktree"))).toBe(true);
    const final = store.messages[0]!.content;
    expect(final).toContain("<strong>Chantier prêt</strong>");
    expect(final).not.toContain('data-status="failed"');
    expect([project, store.projectPath, store.runBashCwd]).toEqual([worktree, worktree, worktree]);
    expect(ops).toEqual([
      { operation: "set_field", field: "id8", value: "1a2b3c4d" },
      { operation: "set_field", field: "nom", value: "is/3-menu-1a2b3c4d" },
      { operation: "add_reference", path: "doc/plan.md", note: "le plan du fix" },
      { operation: "set_field", field: "phase", value: "2.0" },
    ]);
    expect(text).toMatch(/^<ke_fix_auto_preflight command="bash '[^"]+uifx-preflight\.sh' 1a2b3c4d">/);
    expect(text).toContain(`WORKTREE=${worktree}`);
    expect(text).not.toContain("::ke-fix1::");
    expect(text).toContain('<ke_fix_refs_posees count="1">');
  }, 30_000);
});
