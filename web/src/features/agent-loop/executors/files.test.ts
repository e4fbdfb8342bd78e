// search_files read against the real back end: the page's arguments go to `zv-invoke search_files_grep`
// and its answer comes back unchanged, so a field-name mismatch between the two sides shows here.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { searchFilesTool } from "./files";

const zvInvoke = resolve(import.meta.dirname, "../../../../../build/bin/zv-invoke");

function realBackEnd(home: string) {
  return (args: unknown) => {
    const out = execFileSync(zvInvoke, ["search_files_grep", JSON.stringify(args)], {
      env: { PATH: process.env.PATH ?? "", HOME: home, XDG_DATA_HOME: join(home, "data") },
      encoding: "utf8",
    }).trim();
    if (out.startsWith("ERR ")) throw out.slice(4);
    return JSON.parse(out);
  };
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
