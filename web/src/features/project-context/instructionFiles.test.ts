import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetSettingsForTests, settings } from "$lib/settings";
import { installFakeTree, type FakeTree } from "./testFiles";
import { contextLoadRecords, instructionFilesDenial, resetContextLoadsForTests } from "./contextLoads";
import { pathAncestors, contextFileBlock, filterByNames, loadInstructionFiles, splitNameList, uniqueNamesIgnoringCase } from "./instructionFiles";
import { splitSystemPrompt } from "$features/chat";

let tree: FakeTree | null = null;
const setup = (files: Record<string, string>, options = {}) => (tree = installFakeTree(files, options));

beforeEach(() => {
  resetSettingsForTests();
  resetContextLoadsForTests();
});
afterEach(() => tree?.shell.uninstall());

describe("instruction file discovery", () => {
  it.each([
    ["C:\\work\\app", ["C:\\", "C:\\work", "C:\\work\\app"]],
    ["/a/b", ["/", "/a", "/a/b"]],
    ["C:\\a\\b\\", ["C:\\", "C:\\a", "C:\\a\\b"]],
    ["d:/a//b", ["d:\\", "d:\\a", "d:\\a\\b"]],
    ["/a/b/", ["/", "/a", "/a/b"]],
    ["/", ["/"]],
    ["relative/x", []],
    ["a/b", []],
    ["C:", []],
  ])("ancestors of %s", (path, expected) => {
    expect(pathAncestors(path)).toEqual(expected);
  });

  it("keeps only plain file names from the scan-name list", () => {
    expect(splitNameList("AGENTS.md, sub/x.md, ,,a\\b.md")).toEqual(["AGENTS.md"]);
  });

  it.each([
    [["AGENTS.md", "notes.txt", "Claude.MD"], ["agents.md", "CLAUDE.md"], ["AGENTS.md", "Claude.MD"]],
    [["AGENTS.md"], [], []],
  ])("names %j allowed by %j", (names, allowed, kept) => expect(filterByNames(names, allowed)).toEqual(kept));

  it("keeps the first of names equal ignoring case", () => {
    expect(uniqueNamesIgnoringCase(["/p/AGENTS.md", "/x", "/p/agents.md", "/X", "/y"])).toEqual(["/p/AGENTS.md", "/x", "/y"]);
  });

  it("yields the dot-folder's file, then the parent's, then the project's, whatever their letter case", async () => {
    setup({
      "/home/u/.kelvra/AGENTS.md": "global rules",
      "/home/u/work/AGENTS.md": "parent rules",
      "/home/u/work/app/agents.md": "project rules",
      "/home/u/work/app/src/x.ts": "",
    });
    const result = await loadInstructionFiles("/home/u/work/app");
    expect(result?.sources).toEqual(["/home/u/.kelvra/AGENTS.md", "/home/u/work/AGENTS.md", "/home/u/work/app/agents.md"]);
    expect(result?.block).toBe(
      [
        '<context_file path="/home/u/.kelvra/AGENTS.md">\nglobal rules\n</context_file>',
        '<context_file path="/home/u/work/AGENTS.md">\nparent rules\n</context_file>',
        '<context_file path="/home/u/work/app/agents.md">\nproject rules\n</context_file>',
      ].join("\n\n"),
    );
    expect(result?.files[0]).toEqual({ path: "/home/u/.kelvra/AGENTS.md", chars: 12, estimatedTokens: 3 });
  });

  it("keeps the copy nearest the project when two folders hold the same text, and reports the other", async () => {
    setup({ "/home/u/work/AGENTS.md": "same\n", "/home/u/work/app/AGENTS.md": "  same" });
    const result = await loadInstructionFiles("/home/u/work/app");
    expect(result?.sources).toEqual(["/home/u/work/app/AGENTS.md"]);
    expect(result?.dedupedFiles).toEqual([
      { path: "/home/u/work/AGENTS.md", chars: 4, estimatedTokens: 1, reason: "same_content", keptPath: "/home/u/work/app/AGENTS.md" },
    ]);
    expect(result?.nearDuplicateFiles).toEqual([]);
    expect(contextLoadRecords().find((r) => r.path === "/home/u/work/AGENTS.md")?.status).toBe("deduped");
  });

  it("skips empty and missing files, and gives nothing when no file is left", async () => {
    setup({ "/home/u/work/app/AGENTS.md": "   \n" });
    settings.setItem("zentrova.contextFiles", JSON.stringify([{ path: "~/gone.md", enabled: true }]));
    expect(await loadInstructionFiles("/home/u/work/app")).toBeNull();
    const statuses = Object.fromEntries(contextLoadRecords().filter((r) => r.kind === "context_file").map((r) => [r.path, r.status]));
    expect(statuses).toEqual({ "/home/u/work/app/AGENTS.md": "empty", "/home/u/gone.md": "missing" });
  });

  it("drops a ${PROJECT} file without a project and keeps home files; in a welcome project only ${PROJECT} files count", async () => {
    setup({
      "/home/u/notes.md": "my notes",
      "/home/u/.kelvra/welcome-project/demo/CLAUDE.md": "welcome rules",
      "/home/u/.kelvra/AGENTS.md": "global rules",
    });
    settings.setItem(
      "zentrova.contextFiles",
      JSON.stringify([
        { path: "${PROJECT}/CLAUDE.md", enabled: true },
        { path: "~/notes.md", enabled: true },
        { path: "~/disabled.md", enabled: false },
      ]),
    );
    expect((await loadInstructionFiles(""))?.sources).toEqual(["/home/u/notes.md"]);
    // The welcome project scans itself alone: the dot-folder's AGENTS.md stays out.
    expect((await loadInstructionFiles("/home/u/.kelvra/welcome-project/demo"))?.sources).toEqual([
      "/home/u/.kelvra/welcome-project/demo/CLAUDE.md",
    ]);
  });

  it("uses an enabled per-project override in place of the global settings", async () => {
    setup({ "/home/u/app/AGENTS.md": "agents", "/home/u/app/CLAUDE.md": "claude" });
    settings.setItem("zentrova.contextScanNames", "AGENTS.md");
    settings.setItem("zentrova.contextProjectOverrides", JSON.stringify({ "/home/u/app": { enabled: true, scanNames: "CLAUDE.md" } }));
    expect((await loadInstructionFiles("/home/u/app"))?.sources).toEqual(["/home/u/app/CLAUDE.md"]);
  });

  it("tests each name when a folder cannot be listed, and reads through the back end outside the shell's scope", async () => {
    setup({ "/srv/app/AGENTS.md": "server rules" }, { home: "/home/u", scoped: "allow" });
    tree!.failing.set("/srv/app", "EACCES: permission denied");
    tree!.shell.on("exists_scoped", ({ targetPath }) => targetPath === "/srv/app/AGENTS.md");
    const result = await loadInstructionFiles("/srv/app");
    expect(result?.sources).toEqual(["/srv/app/AGENTS.md"]);
    expect(contextLoadRecords().find((r) => r.path === "/srv/app")?.status).toBe("denied");
  });

  it("tells the first turn the project's files were refused for lying outside the personal folder", async () => {
    setup({ "/srv/app/AGENTS.md": "server rules" });
    expect(await loadInstructionFiles("/srv/app")).toBeNull();
    expect(instructionFilesDenial("/srv/app")).toBe("scope");
    expect(instructionFilesDenial("/home/u/other")).toBeNull();
  });
});

describe("the context file block", () => {
  it.each([
    ["/home/u/app/AGENTS.md", "/home/u/app/AGENTS.md"],
    ['/home/u/le "vrai" projet/AGENTS.md', "/home/u/le &quot;vrai&quot; projet/AGENTS.md"],
    ["/home/u/R&D/<x>/AGENTS.md", "/home/u/R&amp;D/&lt;x&gt;/AGENTS.md"],
  ])("names %s as an attribute that stays closed", (path, shown) => {
    const block = contextFileBlock(path, "rules");
    expect(block).toBe(`<context_file path="${shown}">\nrules\n</context_file>`);
    expect(splitSystemPrompt(`base\n\n${block}`, undefined)).toEqual({ system: "base", userContext: block });
  });
});
