import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hydrateProjectDocs, recoverStaleWorktreeProject, worktreeParentOf } from "./restore";
import { configureProjectPorts, resetProjectPortsForTests } from "./ports";
import { fakeStore } from "./testTabs";

const existing = (...paths: string[]) => async (p: string) => paths.includes(p);

describe("the parent project of a worktree", () => {
  it.each([
    ["/a/.claude/worktrees/w1", "/a"],
    ["/a/.claude/worktrees/w1/", "/a"],
    ["C:\\a\\.claude\\worktrees\\w1", "C:\\a"],
    ["/a/.claude/worktrees/w1/sub", null],
    ["/a/.claude/worktrees/", null],
    ["/.claude/worktrees/w1", null],
    ["/a/b", null],
  ])("%s → %s", (path, parent) => expect(worktreeParentOf(path)).toBe(parent));

  it.each([
    ["gone, parent there: the parent", existing("/a"), "/a"],
    ["gone, parent gone: stays", existing(), "/a/.claude/worktrees/w1"],
    ["still there: stays", existing("/a/.claude/worktrees/w1", "/a"), "/a/.claude/worktrees/w1"],
  ])("a worktree %s", async (_name, exists, expected) => {
    expect(await recoverStaleWorktreeProject("/a/.claude/worktrees/w1", exists)).toBe(expected);
  });
});

describe("a restored tab's project", () => {
  beforeEach(() => {
    configureProjectPorts({
      docs: {
        collectDocs: async (folder, _marks, caller) => [{ filepath: `${folder}/ref/X.md`, filename: "X.md", caller }],
        loadProjectContext: async (path) => ({
          docs: [{ filepath: `${path}/doc/ref/P.md`, filename: "P.md" }],
          userContext: "ctx",
          injectedDocs: [{ filepath: `${path}/doc/ref/P.md` }, { filepath: `${path}/doc/ref/Q.md` }],
          contextFileCount: 1,
        }),
      },
    });
  });
  afterEach(() => resetProjectPortsForTests());

  it("a vanished worktree moves to its parent with the parent's context, a notice and a save", async () => {
    const store = fakeStore({ projectPath: "/a/.claude/worktrees/w1", runBashCwd: "/a/.claude/worktrees/w1/src" });
    const saved: unknown[] = [];
    await hydrateProjectDocs(store, { exists: existing("/a"), scheduleSave: (s) => saved.push(s) });
    expect(store).toMatchObject({ projectPath: "/a", runBashCwd: null, userContext: "ctx" });
    expect(store.projectDocs).toHaveLength(1);
    expect(store.injectedDocs).toHaveLength(2);
    expect((store.messages.at(-1) as { type: string; content: string })).toMatchObject({
      type: "system",
      content: "📂 Projet restauré depuis un ancien worktree · contexte actualisé : 1 fichier(s), 2 doc(s).",
    });
    expect(saved).toEqual([store]);
  });

  it("a project that stays gets its catalog under the restore's label", async () => {
    const store = fakeStore({ projectPath: "/a/.claude/worktrees/w1" });
    await hydrateProjectDocs(store, { exists: existing() });
    expect(store.projectPath).toBe("/a/.claude/worktrees/w1");
    expect(store.projectDocs).toEqual([{ filepath: "/a/.claude/worktrees/w1/doc/ref/X.md", filename: "X.md", caller: "tabs.hydrateProjectDocs" }]);
    expect(store.messages).toEqual([]);
  });

  it("stops when the tab opened another project meanwhile", async () => {
    const store = fakeStore({ projectPath: "/old" });
    let release!: () => void;
    configureProjectPorts({ docs: { collectDocs: () => new Promise((r) => (release = () => r([{ filepath: "/old/doc/x" }]))) } });
    const running = hydrateProjectDocs(store, { exists: existing("/old") });
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    store.projectPath = "/new";
    release();
    await running;
    expect(store.projectDocs).toEqual([]);
  });

  it("a failure is logged with the path and changes nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = fakeStore({ projectPath: "/a/.claude/worktrees/w1" });
    await hydrateProjectDocs(store, { exists: () => Promise.reject(new Error("no bridge")) });
    expect(warn).toHaveBeenCalledWith("[tabs] restore project docs failed:", "/a/.claude/worktrees/w1", expect.any(Error));
    expect(store.projectPath).toBe("/a/.claude/worktrees/w1");
    warn.mockRestore();
  });
});
