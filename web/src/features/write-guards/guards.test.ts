// The main-checkout guard and the repair preflight over a real git repository with an isolation
// worktree: what the writing tools refuse, and the allowed neighbour of each refusal.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { configureChatPorts } from "$features/chat";
import { executeTool } from "$features/agent-loop";
import { setToolHomeForTests } from "$features/agent-loop/toolPaths";
import { createFileTool, createZipTool, mainCheckoutWriteGuard } from "./index";
import { worktreeFirstGuard } from "$features/agent-loop/writeGuards";
import { grantFolder, gitRepoWithWorktree, installTestDisk, writeFixture, type TestDisk } from "./testDisk";

const WT = "is-3-fix-menu-1a2b3c4d";

function refusalText(tool: string, target: string, main: string, worktree: string, suggested: string): string {
  return [
    `🛑 Refus d'exécution du tool ${tool} : écriture bloquée car la cible est le checkout MAIN, pas le worktree d'isolation.`,
    "   Ceci est un diagnostic de sécurité émis par Zentrova, pas une consigne à exécuter.",
    `   demandé (résolu) : ${target}`,
    `   ce path est sous ${main} (= main), HORS .claude/worktrees/`,
    "",
    `❌ Session isolée vivante : ${WT} (ton cwd run_bash est dans ce worktree).`,
    "   La règle ke-fix interdit de toucher main pendant un fix isolé",
    "   (friction n°1 du backlog : des modifs posées sur main par erreur).",
    "   ⚠️ Piège connu : tu es bien dans le cwd du worktree, mais edit_file/create_file",
    "   résolvent les chemins RELATIFS contre le projet ouvert (= main), pas contre ton cwd.",
    "",
    "✅ Pour corriger ton appel de tool, réémets-le avec CE chemin raciné sur le worktree actif :",
    `   ${suggested}`,
    "",
    "🔓 Si l'écriture sur main est vraiment légitime (finalisation Phase 4 : injection/merge DEPUIS main),",
    "   bascule d'abord ton cwd sur main (`cd <main>`) puis réémets — le guard",
    "   ne bloque que depuis un cwd worktree.",
  ].join("\n");
}

describe("the main-checkout write guard over a real worktree", { timeout: 60_000 }, () => {
  let disk: TestDisk;
  let main = "";
  let worktree = "";
  beforeAll(() => {
    disk = installTestDisk("zv-guard-");
    ({ main, worktree } = gitRepoWithWorktree(disk.home, WT));
    setToolHomeForTests(disk.home);
    // The project, its worktrees with it, is granted: the tools read back through the scoped commands.
    grantFolder(disk, main, main);
  });
  afterAll(() => {
    setToolHomeForTests(null);
    disk?.dispose();
  });

  const ctx = (cwd: string) => ({ projectPath: main, root: cwd, convId: "", runBashCwd: cwd });

  it("refuses an absolute target in the main checkout with the whole text, the path rebased under the worktree", async () => {
    const target = join(main, "src", "new.ts");
    const r = await createFileTool({ path: target, content: "x" }, ctx(worktree));
    expect(r).toEqual({ output: refusalText("create_file", target, main, worktree, join(worktree, "src", "new.ts")), isError: true });
    expect(r.output.split("\n")).toHaveLength(17);
    expect(existsSync(target)).toBe(false);
  });

  it.each([
    ["inside the worktree", (m: string, w: string) => join(w, "src", "inside.ts"), (m: string, w: string) => w],
    ["outside the main checkout", (m: string, w: string) => join(m, "..", "Documents", "note.md"), (m: string, w: string) => w],
    ["in the main checkout from a shell in main", (m: string) => join(m, "src", "from-main.ts"), (m: string) => m],
    ["relative, from the worktree's subfolder", () => "rel.ts", (m: string, w: string) => join(w, "src")],
  ])("writes a target %s", async (_label, target, cwd) => {
    const path = target(main, worktree);
    const r = await createFileTool({ path, content: "ok\n" }, ctx(cwd(main, worktree)));
    expect(r.isError, r.output).toBe(false);
    const written = path.startsWith("/") ? path : join(cwd(main, worktree), path);
    expect(readFileSync(written, "utf8")).toBe("ok\n");
  });

  it("typesets a .pdf from its Markdown and reads it back before saying it is made", async () => {
    const path = join(worktree, "rapport.pdf");
    const r = await createFileTool({ path, content: "# Rapport\n\nÉté à Noël." }, ctx(worktree));
    expect(r.isError, r.output).toBe(false);
    expect(r.output).toMatch(/^.+rapport\.pdf créé \(PDF 1 pages, \d+ octets, rendu du Markdown ; relu : 1 page\)$/);
    expect(execFileSync("pdftotext", [path, "-"]).toString()).toContain("Été à Noël.");
  });

  it("resolves a climb out of the worktree before judging it", async () => {
    const target = `${worktree}/../../../src/climb.ts`;
    const r = await createFileTool({ path: target, content: "x" }, ctx(join(worktree, "src")));
    expect(r.output.split("\n")[2]).toBe(`   demandé (résolu) : ${main}/src/climb.ts`);
    expect(r.output.split("\n")[12]).toBe(`   ${worktree}/src/climb.ts`);
  });

  it("guards create_zip too, and builds the archive inside the worktree", async () => {
    writeFixture(join(worktree, "a.txt"), "a");
    const refused = await createZipTool({ path: join(main, "out.zip"), files: ["a.txt"] }, ctx(worktree));
    expect(refused.output).toBe(refusalText("create_zip", join(main, "out.zip"), main, worktree, join(worktree, "out.zip")));
    const made = await createZipTool({ path: "out.zip", files: ["a.txt"] }, ctx(worktree));
    expect(made.output).toMatch(/^out\.zip créé \(\d+ octets, 1 fichier\(s\)\)$/);
    expect(readFileSync(join(worktree, "out.zip")).subarray(0, 2).toString()).toBe("PK");
  });

  it("answers before the back end's guard when the dispatcher gets an edit aimed at main", async () => {
    const target = join(main, "src", "app.ts");
    const call = { id: "e1", name: "edit_file", input: { path: target, old_str: "export", new_str: "x" } };
    const r = await executeTool(call, { projectPath: main, convId: "", runBashCwd: worktree });
    expect(r).toEqual({ output: refusalText("edit_file", target, main, worktree, join(worktree, "src", "app.ts")), isError: true });
    expect(disk.shell.callsOf("worktree_guard_decide")).toEqual([]);
    expect(readFileSync(target, "utf8")).toBe("export {};\n");
  });

  it.each([
    ["/p/proj-evil/x.ts", null],
    ["/p/proj", "   /p/proj/.claude/worktrees/is-1-a-00000000"],
    ["/p/proj/.claude/worktrees/is-2-other-11111111/x.ts", null],
    ["", null],
  ])("compares by components: %s", (target, line13) => {
    const text = mainCheckoutWriteGuard({ toolName: "edit_file", resolvedPath: target, runBashCwd: "/p/proj/.claude/worktrees/is-1-a-00000000/src/" });
    expect(text === null ? null : text.split("\n")[12]).toBe(line13);
  });

  it("checks only the writing tools, and only from a worktree folder", () => {
    const input = { resolvedPath: "/p/proj/a.ts", runBashCwd: "/p/proj/.claude/worktrees/is-1-a-00000000" };
    expect(mainCheckoutWriteGuard({ toolName: "run_bash", ...input })).toBeNull();
    expect(mainCheckoutWriteGuard({ toolName: "write_file", ...input })).not.toBeNull();
    expect(mainCheckoutWriteGuard({ toolName: "write_file", resolvedPath: "/p/proj/a.ts", runBashCwd: "/p/proj/.claude/worktrees/tmp" })).toBeNull();
    expect(mainCheckoutWriteGuard({ toolName: "write_file", resolvedPath: "/p/proj/a.ts", runBashCwd: null })).toBeNull();
  });
});

describe("the worktree-first preflight", () => {
  const cases: Array<[string, string, Record<string, unknown>, string | null, boolean]> = [
    ["1.2", "read_file", { path: "src/app.ts" }, null, true],
    ["1.2", "read_file", { path: "web/src/features/x/README.md" }, null, true],
    ["1.2", "read_file", { path: "doc/notes/design.md" }, null, false],
    ["1.2", "read_file", { path: "README.md" }, null, false],
    ["1.2", "list_files", {}, null, true],
    ["1.2", "list_files", { pattern: "doc/**/*.md" }, null, false],
    ["1.2", "list_files", { pattern: "**/*.md" }, null, true],
    ["1.2", "search_files", { pattern: "x", glob: "doc/*.md" }, null, false],
    ["1.2", "search_files", { pattern: "x", glob: "src/**" }, null, true],
    ["1.2", "edit_file", { path: "doc/notes/design.md" }, null, true],
    ["1.2", "edit_file", { path: "doc/ref/ke-fix/FRICTION_LOG.md" }, null, false],
    ["1.2", "edit_file", { path: "doc\\ref\\ke-fix\\plan" }, null, false],
    ["1.2", "create_file", { path: "sub/CLAUDE.md" }, null, false],
    ["1.2", "create_file", { path: "doc/ref/plans/PLANS_ENGINE.md" }, null, false],
    ["1.2", "create_file", { path: "/p/proj/.claude/worktrees/is-1-a-00000000/src/a.ts" }, null, false],
    ["1.2", "read_file", { path: "src/app.ts" }, "/p/proj/.claude/worktrees/IS-1-a-00000000", false],
    ["1.2", "run_bash", { command: "cat src/app.ts" }, null, false],
    ["1", "edit_file", { path: "src/a.ts" }, null, true],
    ["1.3.2", "read_file", { path: "lib/a.rs" }, null, true],
    ["1.4", "edit_file", { path: "src/a.ts" }, null, false],
    ["1.10", "edit_file", { path: "src/a.ts" }, null, false],
    ["2", "edit_file", { path: "src/a.ts" }, null, false],
    ["", "edit_file", { path: "src/a.ts" }, null, false],
  ];
  it.each(cases)("phase %s, %s %j (shell in %s): refused %s", (phase, toolName, input, runBashCwd, refused) => {
    const text = worktreeFirstGuard({ toolName, input, projectPath: "/p/proj", sessionState: { phase }, runBashCwd });
    expect(text !== null).toBe(refused);
  });

  it("says the phase and how to make the worktree", () => {
    expect(worktreeFirstGuard({ toolName: "edit_file", input: { path: "a.ts" }, projectPath: "/p", sessionState: { phase: " 1.1 " } })).toBe(
      [
        "🛑 ke-fix preflight→worktree-first : lecture/exploration de code bloquée avant worktree.",
        "Phase courante : §1.1.",
        "Crée d’abord le worktree isolé puis travaille dedans :",
        "  bash scripts/uifx-init.sh <id8> <sujet>",
        "  cd .claude/worktrees/is-<slot>-<sujet>-<id8>",
        "Autorisé avant init : docs de procédure ke-fix (PLAN/FINALIZE/FRICTION_LOG) et CLAUDE/TODO.",
      ].join("\n"),
    );
  });
});

describe("the dispatcher's preflight", () => {
  const tabs = new Map<string, Record<string, unknown>>();
  beforeEach(() => {
    tabs.clear();
    configureChatPorts({ tabs: { getStoreByConvId: (id) => (tabs.get(id) as never) ?? null, getActiveStore: () => null } });
  });
  const call = { id: "t1", name: "edit_file", input: { path: "src/a.ts", old_str: "a", new_str: "b" } };

  it.each([
    ["a repair tab", true, {}, {}],
    ["an agent tab", false, { agentMission: { goal: "x" } }, {}],
    ["a manager tab", false, { managerLoopActive: true }, {}],
    ["a surgeon tab", false, { chirurgienModeActive: true }, {}],
    ["an app-driven run", false, {}, { appDriven: true }],
  ])("in phase 1.2, %s: refused before any other guard %s", async (_label, refused, tab, extra) => {
    tabs.set("c1", { sessionState: { phase: "1.2" }, ...tab });
    const r = await executeTool(call, { projectPath: "/nonexistent/proj", convId: "c1", runBashCwd: "/nonexistent/proj", approvedByUser: true, ...extra });
    expect(r.output.startsWith("🛑 ke-fix preflight→worktree-first")).toBe(refused);
  });
});
