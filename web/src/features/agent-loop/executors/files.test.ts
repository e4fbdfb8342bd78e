// search_files read against the real back end: the page's arguments go to `zv-invoke search_files_grep`
// and its answer comes back unchanged, so a field-name mismatch between the two sides shows here.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { searchFilesTool } from "./files";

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
    expect(r).toEqual({ output: `1 correspondance(s) pour "needle" :\nsrc/a.ts:1: export const needle = 42;`, isError: false });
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
    expect(r).toEqual({ output: `1 correspondance(s) pour "" :\nnotes.md: `, isError: false });
  });
});
