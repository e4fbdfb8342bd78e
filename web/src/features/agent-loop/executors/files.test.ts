// search_files read against the real back end: the page's arguments go to `zv-invoke search_files_grep`
// and its answer comes back unchanged, so a field-name mismatch between the two sides shows here.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { listFilesTool, peekTool, searchFilesTool } from "./files";
import { searchContextNote } from "./projectTexts";
import { chatPorts } from "$features/chat";

import { invokeBackEnd, ZV_INVOKE as zvInvoke } from "$lib/testing/zvInvoke";

function realBackEnd(home: string) {
  return (args: unknown) => invokeBackEnd("search_files_grep", args, home, join(home, "data"));
}

describe("search_files over the real search_files_grep answer", () => {
  let root = "";
  let shell: FakeShell;
  beforeAll(() => {
    expect(existsSync(zvInvoke), `${zvInvoke} is built by make build`).toBe(true);
    root = mkdtempSync(join(tmpdir(), "zv-search-"));
    mkdirSync(join(root, "proj", "src"), { recursive: true });
    writeFileSync(join(root, "proj", "src", "a.ts"), "export const needle = 42;");
    writeFileSync(join(root, "proj", "notes.md"), "# notes\n");
    shell = installFakeShell({ search_files_grep: realBackEnd(join(root, "home")) });
  });
  afterAll(() => {
    shell?.uninstall();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("shows each hit's line and text", async () => {
    const proj = join(root, "proj");
    const r = await searchFilesTool({ input: { pattern: "needle" }, projectPath: proj, root: proj, context: { convId: "conv-search" } } as never);
    expect(r).toEqual({
      output: `1 affiché(s) sur 1 trouvé(s) — recherche dans : ${proj}. ${searchContextNote(100)}\n\nsrc/a.ts:\n1: export const needle = 42;\n\nBesoin de plus : relancer avec pattern/glob/max_results plus ciblés.`,
      isError: false,
    });
  });

  it("tells the model how to widen a search that finds nothing", async () => {
    const proj = join(root, "proj");
    const r = await searchFilesTool({ input: { pattern: "introuvable-ici" }, projectPath: proj, root: proj, context: { convId: "conv-search" } } as never);
    expect(r).toEqual({
      output: [
        'Aucun match pour "introuvable-ici".',
        `Recherche effectuée dans : ${proj}.`,
        "Avant d'abandonner ou de demander à l'utilisateur, essaie une variante :",
        "- un terme plus court ou un seul mot-clé (la regex est insensible à la casse)",
        "- retire le filtre glob pour chercher dans tout le projet",
        "- list_files pour repérer les fichiers candidats, puis read_file dessus.",
      ].join("\n"),
      isError: false,
    });
  });

  it("shows a hit without a line number without \":0\"", async () => {
    const proj = join(root, "proj");
    const r = await searchFilesTool({ input: { glob: "*.md" }, projectPath: proj, root: proj, context: { convId: "conv-search" } } as never);
    expect(r.output).toContain("\n\nnotes.md\n\n");
    expect(r.output.split("\n")[0]).toMatch(/^0 affiché\(s\) sur \d+ trouvé\(s\)/);
  });
});

describe("list_files and peek over the real back end", () => {
  let root = "";
  let shell: FakeShell;
  const tabs = chatPorts.tabs;
  beforeAll(() => {
    root = mkdtempSync(join(tmpdir(), "zv-list-"));
    mkdirSync(join(root, "proj", "a", "b"), { recursive: true });
    mkdirSync(join(root, "proj", "a", "d"), { recursive: true });
    writeFileSync(join(root, "proj", "a", "b", "c.txt"), "c");
    writeFileSync(join(root, "proj", "AGENTS.md"), "Réponds court.\n");
    const home = join(root, "home");
    shell = installFakeShell({
      list_files_glob: (args: unknown) => invokeBackEnd("list_files_glob", args, home, join(home, "data")),
      peek_project: (args: unknown) => invokeBackEnd("peek_project", args, home, join(home, "data")),
    });
  });
  afterAll(() => {
    shell?.uninstall();
    chatPorts.tabs = tabs;
    if (root) rmSync(root, { recursive: true, force: true });
  });
  const call = (fn: typeof listFilesTool, input: Record<string, unknown>, convId = "conv-list") => {
    const proj = join(root, "proj");
    return fn({ input, projectPath: proj, root: proj, context: { convId } } as never);
  };

  it("answers a file tree under the count line", async () => {
    const r = await call(listFilesTool, { pattern: "a/**/*", include_dirs: true });
    const [count, ...tree] = r.output.split("\n");
    expect(count).toMatch(/^\d+ fichier\(s\) — recherche dans : /);
    expect(tree.join("\n")).toMatch(/^(d )?a\/\n  d b\/\n    f c\.txt\n  d d\/$/);
  });

  it("says a listing was cut only when the back end left entries out", async () => {
    // Two files match: a limit of 1 leaves one out, a limit of exactly 2 lists them all.
    const cut = await call(listFilesTool, { pattern: "**/*", limit: 1 });
    expect(cut.output).toMatch(/^1 fichier\(s\)/);
    expect(cut.output).toContain("Liste coupée à 1 entrées (les plus récentes d’abord) : d’autres fichiers correspondent. Affiner");
    expect(cut.output).toContain("passer `limit` (au plus 500)");
    for (const limit of [2, 5, undefined]) {
      const whole = await call(listFilesTool, { pattern: "**/*", ...(limit === undefined ? {} : { limit }) });
      expect(whole.output).toMatch(/^2 fichier\(s\)/);
      expect(whole.output).not.toContain("Liste coupée");
    }
  });

  it("shows the memory file once, then points at it, and again with force_read", async () => {
    const first = await call(peekTool, {});
    expect(first.output).toContain("## Fichier de mémoire générale\npath: AGENTS.md\n```md\nRéponds court.\n```");
    const messages = [{ type: "tool", content: "", toolEvent: { name: "peek", result: first.output } }];
    chatPorts.tabs = { getStoreByConvId: () => ({ messages }), getActiveStore: () => null };
    const second = await call(peekTool, {}, "conv-peek");
    expect(second.output).toContain("- Déjà injecté/lu plus tôt dans cette conversation : AGENTS.md.");
    expect(second.output).not.toContain("Réponds court.");
    expect((await call(peekTool, { force_read: true }, "conv-peek")).output).toContain("Réponds court.");
  });
});
