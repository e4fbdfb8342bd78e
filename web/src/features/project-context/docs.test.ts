import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchShellEvent } from "$lib/bridge";
import { resetUserErrorsForTests } from "$features/agent-guards";
import { installFakeTree, type FakeTree } from "./testFiles";
import { collectDocs, docsForbiddenUnder, emptyCatalogNotice, resetDocsCatalogForTests } from "./docsCatalog";
import { isDocPath, locateDocLevels, parseDocLevels, parseDocMeta } from "./docFormat";
import { rankDocs } from "./docsSearch";
import { buildMemoryBlock, loadProjectContext, memoryStatus, projectLabel, worktreeLabel } from "./memory";
import type { DocEntry } from "./docFormat";

let tree: FakeTree | null = null;
const setup = (files: Record<string, string>, options = {}) => (tree = installFakeTree(files, options));

beforeEach(() => resetUserErrorsForTests());
afterEach(() => {
  resetDocsCatalogForTests();
  tree?.shell.uninstall();
  vi.restoreAllMocks();
});

const ref = (subject: string, extra = "") =>
  `vlm_ref@0.7.0 · created: 2026-01-01 · updated: 2026-01-02 · doc_version: 1.0.0 · type: Reference · status: Active · category: infra · keywords: [a, b, c]\n\n- **subject:** ${subject}\n- **doc_brief:** Brief of ${subject}.${extra}\n---\n# Summary\n---\n# Details`;

describe("document format", () => {
  it("reads the header fields and the L1 subject and brief", () => {
    expect(parseDocMeta(ref("Build cache"))).toEqual({
      version: "0.7.0",
      created: "2026-01-01",
      updated: "2026-01-02",
      doc_version: "1.0.0",
      type: "Reference",
      status: "Active",
      category: "infra",
      keywords: "[a, b, c]",
      subject: "Build cache",
      doc_brief: "Brief of Build cache.",
    });
  });

  it("takes L1's key: value lines when there is no subject, even without a format tag; says nothing when L1 is silent", () => {
    expect(parseDocMeta("# Notes\n\nowner: Alice\n# heading: no\n---\nrest")).toEqual({ owner: "Alice" });
    expect(parseDocMeta("vlm_ref@0.7.0 · type: Reference\n\nJust prose.\n---\nmore")).toBeNull();
  });

  it("splits the levels by --- lines or by comment markers", () => {
    expect(parseDocLevels("head\nsum\n---\nover\n---\nd1\n---\nd2")).toMatchObject({ l1: "sum", l2: "over", l3: "d1\n---\nd2" });
    expect(parseDocLevels("head\n<!-- L1_START -->s<!--L1_END-->\n<!-- L2_START -->o<!-- L2_END -->")).toMatchObject({ l1: "s", l2: "o", l3: null });
  });

  it.each([
    ["head\nsum\n---\nover\n---\ndetails", { l1End: 2, l2End: 4, l3End: 6, format: "positional", totalLines: 6 }],
    ["head\nsum\n<!-- L1_END -->\nover\n<!-- L2_END -->", { l1End: 3, l2End: 5, l3End: null, format: "markers", totalLines: 5 }],
    ["just text", { l1End: null, l2End: null, l3End: null, format: "none", totalLines: 1 }],
  ])("locates the level ends of %j", (text, expected) => {
    expect(locateDocLevels(text)).toEqual(expected);
  });

  it.each([
    ["/p/doc/ref/A.md", true],
    ["/p/src/_NOTES.md", true],
    ["/p/src/README.md", false],
    ["/p/doc/ref/A.txt", false],
  ])("isDocPath(%s) is %s", (path, expected) => {
    expect(isDocPath(path)).toBe(expected);
  });
});

describe("documentation catalog", () => {
  it("finds refs under ref/ and underscore files, never notes or the index; newest logs first", async () => {
    setup({
      "/home/u/p/doc/notes/x.md": ref("X"),
      "/home/u/p/doc/ref/a/b.md": ref("B"),
      "/home/u/p/doc/_OLD.md": ref("Old"),
      "/home/u/p/doc/ref/_INDEX.md": "| Document | Sujet | Statut |",
      "/home/u/p/doc/_archive/_GONE.md": ref("Gone"),
      "/home/u/p/doc/log/2026-01-02_x.md": ref("Log x"),
      "/home/u/p/doc/log/2026-01-10_y.md": ref("Log y"),
    });
    const docs = await collectDocs("/home/u/p/doc");
    expect(docs.map((d) => [d.kind, d.filepath])).toEqual([
      ["refdoc", "/home/u/p/doc/_OLD.md"],
      ["refdoc", "/home/u/p/doc/ref/a/b.md"],
      ["log", "/home/u/p/doc/log/2026-01-10_y.md"],
      ["log", "/home/u/p/doc/log/2026-01-02_x.md"],
    ]);
    expect(docs[1]).toMatchObject({ filename: "b.md", meta: { subject: "B" } });
  });

  it("reads the metadata of the newest logs only when given a limit, and hands each caller its own copy", async () => {
    const files: Record<string, string> = {};
    for (let d = 1; d <= 9; d++) files[`/home/u/p/doc/log/2026-01-0${d}_s.md`] = ref(`Log ${d}`);
    setup(files);
    const first = await collectDocs("/home/u/p/doc", undefined, "test", 5);
    expect(first.map((d) => d.meta.subject ?? null)).toEqual(["Log 9", "Log 8", "Log 7", "Log 6", "Log 5", null, null, null, null]);
    first[0]!.meta.subject = "changed";
    expect((await collectDocs("/home/u/p/doc", undefined, "test", 5))[0]!.meta.subject).toBe("Log 9");
  });

  it("reads every log when one of the newest could not be read under a limit", async () => {
    const files: Record<string, string> = {};
    for (let d = 1; d <= 7; d++) files[`/home/u/p/doc/log/2026-01-0${d}_s.md`] = ref(`Log ${d}`);
    setup(files);
    tree!.failing.set("/home/u/p/doc/log/2026-01-07_s.md", "EACCES: permission denied");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const docs = await collectDocs("/home/u/p/doc", undefined, "test", 5);
    expect(docs.map((d) => d.meta.subject)).toEqual(["Log 6", "Log 5", "Log 4", "Log 3", "Log 2", "Log 1"]);
  });

  it("shares one collection between concurrent callers of the same folder", async () => {
    setup({ "/home/u/p/doc/ref/A.md": ref("A") });
    const [a, b] = await Promise.all([collectDocs("/home/u/p/doc"), collectDocs("/home/u/p/doc/")]);
    expect(a).toEqual(b);
    expect(tree!.shell.callsOf("plugin:fs|read_text_file")).toHaveLength(1);
  });

  it("reuses a collection while its folder watcher reports no change, and collects again after a change", async () => {
    setup({ "/home/u/p/doc/ref/A.md": ref("A") });
    const reads = () => tree!.shell.callsOf("plugin:fs|read_text_file").length;
    await collectDocs("/home/u/p/doc");
    await Promise.resolve();
    await collectDocs("/home/u/p/doc");
    expect(reads()).toBe(1);
    const channel = (tree!.shell.callsOf("plugin:fs|watch")[0]!.args as { channel: string }).channel;
    tree!.files.set("/home/u/p/doc/ref/B.md", ref("B"));
    dispatchShellEvent(`fs-watch://${channel}`, { changes: [{ path: "/home/u/p/doc/ref/B.md", kind: "create" }] });
    expect((await collectDocs("/home/u/p/doc")).map((d) => d.filename)).toEqual(["A.md", "B.md"]);
  });

  it("records an unreadable folder, reports it once to the user and still returns what it read", async () => {
    setup({ "/home/u/p/doc/ref/A.md": ref("A"), "/home/u/p/doc/log/2026-01-01_a.md": ref("L") });
    tree!.failing.set("/home/u/p/doc/log", "EACCES: permission denied");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const docs = await collectDocs("/home/u/p/doc");
    expect(docs.map((d) => d.filename)).toEqual(["A.md"]);
    await collectDocs("/home/u/p/doc", undefined, "again");
    expect(warn.mock.calls.filter((c) => c[1] === "Documentation illisible : lecture refusée.")).toHaveLength(1);
    expect(emptyCatalogNotice("/home/u/p/doc")).toBe("Documentation illisible : lecture refusée. Le chat reste disponible.");
  });

  it("treats a missing doc folder as empty, without any failure", async () => {
    setup({ "/home/u/p/README.md": "x" });
    expect(await collectDocs("/home/u/p/doc")).toEqual([]);
    expect(emptyCatalogNotice("/home/u/p/doc")).toBe("Aucun doc velmora dans doc/ — le navigateur de docs est vide (le chat reste disponible).");
  });
});

describe("documentation search", () => {
  const entry = (filename: string, meta: Record<string, string>): DocEntry => ({ filepath: `/d/${filename}`, filename, kind: "refdoc", meta });
  const catalog = [
    entry("CACHE.md", { subject: "Gestion de la préemption", keywords: "[cache]" }),
    entry("BUILD_CACHE.md", { subject: "Build", doc_brief: "cache des objets" }),
    entry("OTHER.md", { subject: "Autre" }),
  ];

  it("ignores case and accents and weighs subject above file name", () => {
    expect(rankDocs(catalog, "Préemption").map((d) => d.filename)).toEqual(["CACHE.md"]);
    expect(rankDocs(catalog, "PREEMPTION")[0]!.score).toBe(4.5);
    // BUILD_CACHE.md: brief 2+1 and file name 1.5+0.75; CACHE.md: keywords 2+1 and file name 1.5+0.75.
    expect(rankDocs(catalog, "cache").map((d) => [d.filename, d.score])).toEqual([
      ["CACHE.md", 5.25],
      ["BUILD_CACHE.md", 5.25],
    ]);
  });

  it("returns nothing for a query made only of stop words", () => {
    expect(rankDocs(catalog, "comment est-ce que tu peux me dire le")).toEqual([]);
  });
});

describe("project memory", () => {
  it.each([
    ["no documentation", { "/home/u/p/src/a.ts": "" }, "fresh"],
    ["a README without format tag", { "/home/u/p/doc/README.md": "# Readme" }, "fresh"],
    ["a tagged document in doc", { "/home/u/p/doc/NOTES.md": "velmora@0.1.0 · type: Doc" }, "existing"],
    ["any ref", { "/home/u/p/doc/ref/A.md": "plain" }, "existing"],
  ])("is %s → %s", async (_label, files, expected) => {
    setup(files);
    expect(await memoryStatus("/home/u/p")).toBe(expected);
  });

  it("is unavailable when the folders cannot be read, and fresh for an empty path", async () => {
    setup({ "/srv/p/doc/ref/A.md": "x" });
    expect(await memoryStatus("/srv/p")).toBe("unavailable");
    expect(await memoryStatus("")).toBe("fresh");
  });

  it("lists refs and the 5 newest of nine logs, with paths relative to the project", async () => {
    const files: Record<string, string> = { "/home/u/p/doc/ref/API.md": ref("API") };
    for (let d = 1; d <= 9; d++) files[`/home/u/p/doc/log/2026-02-0${d}_s.md`] = ref(`Log ${d}`);
    setup(files);
    const memory = await buildMemoryBlock("/home/u/p/doc", "/home/u/p");
    expect(memory.block).toContain("### Refs disponibles (1 — mémoire stable)\n- `doc/ref/API.md`");
    expect(memory.block).toContain("### Logs récents (5 derniers sur 9 — activité, décisions)\n- `doc/log/2026-02-09_s.md`");
    expect(memory.block).toContain("_Logs plus anciens : explorer `doc/log/` via `list_files` ou `read_file`._");
    expect(memory.refs).toEqual([{ filename: "API.md", subject: "API" }]);
    expect(memory.recentLogs).toHaveLength(5);
    expect(memory.injectedDocs.map((d) => d.filename)).toEqual(["API.md"]);
  });

  it("says there is no structure yet when the folder holds no Velmora document", async () => {
    setup({ "/home/u/p/doc/guide.md": "# Guide" });
    const memory = await buildMemoryBlock("/home/u/p/doc", "/home/u/p");
    expect(memory).toMatchObject({ empty: true, unavailable: false });
    expect(memory.block.split("\n")[0]).toBe("## Documentation du projet — aucune structure Velmora détectée");
  });

  it("tells the agent the memory is unreadable, not absent, when the project lies outside the personal folder", async () => {
    setup({ "/srv/p/doc/ref/A.md": ref("A") });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const memory = await buildMemoryBlock("/srv/p/doc", "/srv/p");
    expect(memory.unavailable).toBe(true);
    expect(docsForbiddenUnder("/srv/p/doc")).toBe(true);
    expect(memory.block).toBe(
      [
        "## Documentation du projet — lecture impossible",
        "",
        "La mémoire Velmora du projet n’a pas pu être lue. Son contenu est inconnu.",
        "Ne conclus pas que le projet est sans documentation et ne propose pas de la recréer.",
        "Cause : l’app ne lit que sous le dossier personnel de l’utilisateur. Dis-le-lui.",
      ].join("\n"),
    );
  });

  it("puts the instruction files before the documentation section in the project context", async () => {
    setup({ "/home/u/p/AGENTS.md": "rules", "/home/u/p/doc/ref/A.md": ref("A") });
    const context = await loadProjectContext("/home/u/p");
    expect(context.userContext.startsWith('<context_file path="/home/u/p/AGENTS.md">\nrules\n</context_file>\n\n## Documentation du projet\n')).toBe(true);
    expect(context).toMatchObject({ contextFileCount: 1 });
    expect(context.injectedDocs.map((d) => d.filename)).toEqual(["A.md"]);
  });
});

describe("project labels", () => {
  it.each([
    ["/home/u/app", "app", "app"],
    ["/home/u/app/.claude/worktrees/fix-1", "app", "app · fix-1"],
    ["/home/u/app/.claude/worktrees/fix-1/src", "app", "app · fix-1"],
  ])("%s", (path, label, shown) => {
    expect(projectLabel(path)).toBe(label);
    expect(worktreeLabel(path)).toBe(shown);
  });
});
