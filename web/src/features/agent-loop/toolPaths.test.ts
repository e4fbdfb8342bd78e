import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import {
  clampToProject,
  executeTool,
  isAbsoluteToolPath,
  normalizeToolPath,
  probeExists,
  resolveToolCwd,
  resolveToolPath,
  setRunBashCwd,
  stripExtendedPrefix,
} from "./index";
import { setToolHomeForTests } from "./toolPaths";
import { resetShellFoldersForTests } from "./executors/shellFolder";

const P = "/home/u/proj";
const HEAVY = "/data/session_state/heavy_tool_results";

beforeEach(() => setToolHomeForTests("/home/u"));
afterEach(() => setToolHomeForTests(null));

describe("normal form of a tool path", () => {
  it.each([
    ["\\\\?\\C:\\Proj\\src\\..\\lib", "C:/Proj/lib"],
    ["C:\\\\a\\\\.\\b\\", "C:/a/b"],
    ["/a/../../b", "/b"],
    ["../x/./y", "../x/y"],
    ["a/../..", ".."],
    ["/", "/"],
  ])("%s → %s", (input, expected) => expect(normalizeToolPath(input)).toBe(expected));

  it("strips the extended-length prefixes", () => {
    expect(stripExtendedPrefix("\\\\?\\UNC\\srv\\share")).toBe("\\\\srv\\share");
    expect(stripExtendedPrefix("\\\\?\\D:\\x")).toBe("D:\\x");
    expect([isAbsoluteToolPath("/x"), isAbsoluteToolPath("C:\\x"), isAbsoluteToolPath("x/y"), isAbsoluteToolPath("~/x")]).toEqual([true, true, false, false]);
    expect([clampToProject("/home/u/proj/src", P), clampToProject("/home/u/proj2", P), clampToProject("/home/u", P)]).toEqual([`${P}/src`, P, P]);
  });
});

describe("the folder a listing tool works on", () => {
  it.each<[string | null, string | null, string | null, string]>([
    [null, null, null, P],
    ["src", `${P}/web`, null, `${P}/web/src`],
    ["src", null, null, `${P}/src`],
    ["/etc", null, null, P],
    ["/home/u/proj/doc", null, null, `${P}/doc`],
    ["../..", null, null, P],
    ["~", null, null, P],
    ["~/proj/src", null, null, `${P}/src`],
    ["~/.ssh", null, null, P],
    [null, "/home/u", null, P],
    ["Documents", "/home/u", null, P],
    [`${HEAVY}/c1`, null, HEAVY, `${HEAVY}/c1`],
    [`${HEAVY}/../secrets`, null, HEAVY, P],
  ])("path %s from shell folder %s (extra root %s) → %s", (requested, cwd, extra, expected) => {
    expect(resolveToolCwd(requested, cwd, P, extra)).toBe(expected);
  });
});

describe("the path a file tool reads", () => {
  const probeOf = (existing: string[]) => async (p: string) => existing.includes(p);
  it.each<[string, string, string[], string]>([
    ["src/a.ts", P, [`${P}/src/a.ts`], `${P}/src/a.ts`],
    ["proj/src/a.ts", P, [`${P}/src/a.ts`], `${P}/src/a.ts`],
    ["../other/x.md", `${P}/web`, ["/home/u/other/x.md"], "/home/u/other/x.md"],
    ["nothing.txt", P, [], `${P}/nothing.txt`],
    ["~/notes.md", P, [], "/home/u/notes.md"],
    ["/c/Users/a.txt", "C:\\proj", [], "C:/Users/a.txt"],
    ["/c/Users/a.txt", P, [], "/c/Users/a.txt"],
    ["\\\\?\\C:\\p\\f.txt", "C:/p", [], "C:/p/f.txt"],
  ])("%s from %s → expected", async (path, root, existing, expected) => {
    expect(await resolveToolPath(path, root, probeOf(existing))).toBe(expected);
  });

  // Model-written paths × base folders; the probes made are checked as well as the answer.
  it.each<[string, string, string[], string, string[] | null]>([
    // The project's own folder repeated: the overlap drops it.
    ["proj/data/ventes.csv", "C:/work/proj", ["C:/work/proj/data/ventes.csv"], "C:/work/proj/data/ventes.csv", null],
    // The longest overlap's candidate is missing: a shorter one is tried next.
    ["a/a/x.csv", "/w/a/a", ["/w/a/a/a/x.csv"], "/w/a/a/a/x.csv", ["/w/a/a/a/a/x.csv", "/w/a/a/x.csv", "/w/a/a/a/x.csv"]],
    ["sub/a/x.csv", "/w/sub/a", ["/w/sub/a/x.csv"], "/w/sub/a/x.csv", ["/w/sub/a/sub/a/x.csv", "/w/sub/a/x.csv"]],
    // The base itself is a candidate.
    ["proj", "/w/proj", ["/w/proj"], "/w/proj", ["/w/proj/proj", "/w/proj"]],
    // Climbing one level; the drive root and "/" are never tried.
    ["data/x.csv", "C:/work/proj/sub", ["C:/work/proj/data/x.csv"], "C:/work/proj/data/x.csv", null],
    ["data/x.csv", "C:/src/proj/sub", ["C:/data/x.csv"], "C:/src/proj/sub/data/x.csv",
      ["C:/src/proj/sub/data/x.csv", "C:/src/proj/data/x.csv", "C:/src/data/x.csv"]],
    ["x.csv", "/a/b", ["/x.csv"], "/a/b/x.csv", ["/a/b/x.csv", "/a/x.csv"]],
    // The plain join is not probed twice, and the climb never reaches the drive.
    ["../../x.csv", "C:/a/b/c", [], "C:/a/x.csv", ["C:/a/x.csv", "C:/a/b/x.csv"]],
    // Only "~/" names the home.
    ["~/x.csv", "/w/proj", [], "/home/u/x.csv", []],
    ["~", "/w/proj", [], "/home/u", []],
    ["~\\x.csv", "/w/proj", [], "/w/proj/~/x.csv", null],
    // Windows drive forms stay string cases on Linux.
    ["/c/data/x.csv", "C:/w", [], "C:/data/x.csv", []],
    ["/c/data/x.csv", "/home/u", [], "/c/data/x.csv", []],
    ["C:\\a\\.\\b\\..\\c", "/w", [], "C:/a/c", []],
    ["/..", "/w", [], "/", []],
    ["nowhere.csv", "/w/p", [], "/w/p/nowhere.csv", null],
  ])("%s under %s (existing %j) → %s", async (path, base, existing, expected, probes) => {
    const asked: string[] = [];
    const probe = async (p: string) => (asked.push(p), existing.includes(p));
    expect(await resolveToolPath(path, base, probe)).toBe(expected);
    if (probes) expect(asked).toEqual(probes);
  });
});

describe("tool paths over the fake shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    setGuardStorage(memoryStorage());
    shell = installFakeShell({ append_park_event: () => null });
  });
  afterEach(() => {
    shell.uninstall();
    setGuardStorage(null);
    resetShellFoldersForTests();
  });

  it("asks the back end when the shell's existence check fails, and answers false when both fail", async () => {
    shell.on("plugin:fs|exists", () => { throw "forbidden path: /x"; }).on("resolve_probe_exists", ({ targetPath }) => targetPath === "/x");
    expect(await probeExists("/x")).toBe(true);
    shell.on("resolve_probe_exists", () => { throw "no"; });
    expect(await probeExists("/x")).toBe(false);
  });

  it.each([
    ["list_files", { path: "/home/u" }, "list_files_glob"],
    ["list_files", {}, "list_files_glob"],
    ["peek", { path: "/" }, "peek_project"],
  ])("%s %j stays in the project after a cd out of it", async (name, input, command) => {
    shell.on("list_files_glob", () => []).on("peek_project", () => ({ project_root: P }));
    setRunBashCwd("c", "/home/u");
    await executeTool({ id: "1", name, input }, { projectPath: P, convId: "c" });
    expect((shell.callsOf(command)[0]!.args as { args: { project_path: string } }).args.project_path).toBe(P);
  });
});
