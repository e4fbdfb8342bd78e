import { afterAll, describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  broadcast,
  isBroadcastTarget,
  launchVariants,
  parseMultiVariantLaunch,
  updateSelection,
  variantChildCommand,
  verificationScript,
  type LaunchDeps,
  type VariantStore,
} from "./variantLaunch";

describe("the multi-variant launch", () => {
  it.each([
    ["/ke-fix 1a2b3c4d --vs 3", { id8: "1a2b3c4d", count: 3, command: "/ke-fix 1a2b3c4d --vs", models: ["gpt-6-luna", "gpt-6-luna", "gpt-6-luna"], thinking: {} }],
    [
      "/KE-FIX 1A2B3C4D plan --vs modelX,modelY --thinking modelX=high,modelY=loud",
      { id8: "1a2b3c4d", count: 2, command: "/KE-FIX 1A2B3C4D plan --vs", models: ["modelx", "modely"], thinking: { modelx: "high" } },
    ],
    ["/ke-fix 1a2b3c4d --vs 11", null],
    ["/ke-fix 1a2b3c4d --vs 0", null],
    ["/ke-fix 1a2b3c4d --vs", null],
    ["/ke-fix zzzz --vs 2", null],
    ["/ke-fix 1a2b3c4d --vs a,b,c,d,e,f,g,h,i,j,k", null],
  ])("%s", (text, launch) => expect(parseMultiVariantLaunch(text)).toEqual(launch));

  it.each([
    ["/ke-fix 1a2b3c4d  --vs", "A", "L", "/ke-fix 1a2b3c4d --variant a --vs-context L"],
    ["/ke-fix 1a2b3c4d --vs --variant b", "A", "L", "/ke-fix 1a2b3c4d --vs --variant b"],
    ["/ke-fix 1a2b3c4d", "A", "L", "/ke-fix 1a2b3c4d"],
    ["/ke-fix 1a2b3c4d --vs", "AB", null, "/ke-fix 1a2b3c4d --vs"],
  ])("the child of %s as %s", (command, letter, id, child) => expect(variantChildCommand(command, letter, id)).toBe(child));

  it("refuses to interpolate anything but an id8 and a count", () => {
    expect(() => verificationScript("1a2b3c4d; rm -rf /", 2)).toThrow();
    expect(() => verificationScript("1a2b3c4d", 11)).toThrow();
  });

  const fakeDeps = (over: Partial<LaunchDeps> = {}) => {
    const stores = new Map<string, VariantStore>();
    let n = 0;
    const sent: string[] = [];
    const bound: Array<[string, string]> = [];
    const levels: Array<[string, string]> = [];
    const deps: LaunchDeps = {
      tabCount: () => 1 + stores.size,
      maxTabs: 10,
      activeStore: () => ({ convId: "c0", projectPath: "/p", selectedModel: "m", codexEnabled: false, trustMode: true, inputText: "", availableModels: [{ id: "modelx" }] }),
      createTab: () => {
        const id = `t${++n}`;
        stores.set(id, { convId: `conv${n}`, projectPath: "/p", selectedModel: "", codexEnabled: false, trustMode: false, inputText: "", availableModels: [] });
        return id;
      },
      storeOf: (id) => stores.get(id) ?? null,
      showAsPanels: vi.fn(),
      waitForSend: async (convId) => async () => void sent.push(`${convId}:${[...stores.values()].find((s) => s.convId === convId)!.inputText}`),
      bindLaunch: (convId, id) => void bound.push([convId, id]),
      setReasoningLevel: (convId, level) => void levels.push([convId, level]),
      randomId: () => "launch-1",
      runCheck: async () => ({ stdout: "RESULT=launched ID8=1a2b3c4d VARIANTS=2", stderr: "", exit_code: 0 }),
      now: () => 0,
      ...over,
    };
    return { deps, stores, sent, bound, levels };
  };

  it("creates the variant tabs on their models, binds them to one launch and sends each its child command", async () => {
    const { deps, stores, sent, bound, levels } = fakeDeps();
    const r = await launchVariants("/ke-fix 1a2b3c4d --vs modelX,modelY --thinking modelX=high", deps);
    expect([r.handled, r.error, r.tabIds, r.report]).toEqual([true, null, ["t1", "t2"], "RESULT=launched ID8=1a2b3c4d VARIANTS=2"]);
    expect([...stores.values()].map((s) => [s.selectedModel, s.codexEnabled, s.trustMode])).toEqual([
      ["modelx", false, true],
      ["modely", true, true],
    ]);
    expect(deps.showAsPanels).toHaveBeenCalledWith(["t1", "t2"]);
    expect(bound).toEqual([
      ["conv1", "launch-1"],
      ["conv2", "launch-1"],
    ]);
    expect(levels).toEqual([["conv1", "high"]]);
    await vi.waitFor(() =>
      expect(sent.sort()).toEqual(["conv1:/ke-fix 1a2b3c4d --variant a --vs-context launch-1", "conv2:/ke-fix 1a2b3c4d --variant b --vs-context launch-1"]),
    );
  });

  it("refuses past the tab limit, without a project, or when a variant does not mount", async () => {
    const nine = fakeDeps({ tabCount: () => 9 });
    expect((await launchVariants("/ke-fix 1a2b3c4d --vs 2", nine.deps)).error).toBe("Impossible de créer 2 variantes : ferme des onglets (maximum 10).");
    const noProject = fakeDeps();
    noProject.deps.activeStore = () => ({ ...fakeDeps().deps.activeStore(), projectPath: "" });
    expect((await launchVariants("/ke-fix 1a2b3c4d --vs 2", noProject.deps)).error).toBe("Aucun projet ouvert pour vérifier les worktrees.");
    const unmounted = fakeDeps({ waitForSend: async (convId) => (convId === "conv2" ? null : async () => {}) });
    expect((await launchVariants("/ke-fix 1a2b3c4d --vs 2", unmounted.deps)).error).toBe("Variante B non montée.");
    const timeout = fakeDeps({ runCheck: async () => ({ stdout: "RESULT=timeout ID8=1a2b3c4d", stderr: "", exit_code: 20 }) });
    expect((await launchVariants("/ke-fix 1a2b3c4d --vs 2", timeout.deps)).error).toBe("RESULT=timeout ID8=1a2b3c4d");
    expect((await launchVariants("bonjour", timeout.deps)).handled).toBe(false);
  });

  it("the broadcast needs a recipient and a well-formed repair command, and follows the panels", () => {
    const sent: unknown[] = [];
    const id = () => "ctx";
    expect(broadcast("bonjour", [], (d) => sent.push(d), id)).toEqual({ dispatched: false, error: null, targetTabIds: [] });
    expect(broadcast("/ke-fix 1a2b3c4d", ["t1"], (d) => sent.push(d), id).error).toBe("Ajoute --vs pour lancer ce ke-fix dans plusieurs panneaux.");
    expect(broadcast("/ke-fix 1a2b3c4d --vs --variant a", ["t1"], (d) => sent.push(d), id).error).toBe("--vs attribue lui-même les variantes ; retire --variant.");
    expect(broadcast("/ke-fix 1a2b3c4d --vs", [], (d) => sent.push(d), id).error).toBe("Sélectionne au moins un panneau pour lancer un Devodazi.");
    expect(broadcast(" salut ", ["t1", "t2"], (d) => sent.push(d), id).dispatched).toBe(true);
    expect(sent).toEqual([{ text: "salut", targetTabIds: ["t1", "t2"], contextLaunchId: "ctx" }]);
    expect([isBroadcastTarget("t3", { targetTabIds: ["t1"] }), isBroadcastTarget("t3", {})]).toEqual([false, true]);
    expect(updateSelection(["t1", "t2", "t3"], ["t2"], ["t1", "t2"])).toEqual(["t2", "t3"]);
  });
});

describe("the worktree check, run by real bash in a real repository", () => {
  const repo = mkdtempSync(join(tmpdir(), "zv-variants-"));
  const git = (...args: string[]) => execFileSync("git", ["-C", repo, ...args], { stdio: "pipe" });
  git("init", "-q", "-b", "main");
  git("-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "init");
  afterAll(() => rmSync(repo, { recursive: true, force: true }));
  const run = (script: string) => {
    try {
      return { out: execFileSync("bash", ["-c", script], { cwd: repo, encoding: "utf8" }), code: 0 };
    } catch (err: any) {
      return { out: String(err.stdout), code: err.status as number };
    }
  };

  it("times out without the variants' branches and reports them once they exist", () => {
    expect(run(verificationScript("1a2b3c4d", 2, 2))).toEqual({ out: "RESULT=timeout ID8=1a2b3c4d\n", code: 20 });
    git("worktree", "add", "-q", "-b", "is/1-fix-a-1a2b3c4d", join(repo, "..", `${repo.split("/").pop()}-a`));
    git("worktree", "add", "-q", "-b", "is/2-fix-b-1a2b3c4d", join(repo, "..", `${repo.split("/").pop()}-b`));
    git("worktree", "add", "-q", "-b", "is/3-other-ffffffff", join(repo, "..", `${repo.split("/").pop()}-c`));
    const ok = run(verificationScript("1a2b3c4d", 2, 1));
    expect(ok.code).toBe(0);
    expect(ok.out).toMatch(/^RESULT=launched ID8=1a2b3c4d VARIANTS=2 ELAPSED_S=\d+ END=\d\d:\d\d:\d\d\n/);
    expect(ok.out).toContain("branch refs/heads/is/2-fix-b-1a2b3c4d");
    expect(ok.out).not.toContain("ffffffff");
    for (const s of ["a", "b", "c"]) rmSync(join(repo, "..", `${repo.split("/").pop()}-${s}`), { recursive: true, force: true });
  }, 60_000);
});
