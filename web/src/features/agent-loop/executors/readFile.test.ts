import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTree, type FakeTree } from "$features/project-context/testFiles";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { executeTool } from "../index";

const lines = (n: number, word = "ligne") => Array.from({ length: n }, (_, i) => `${word} ${i + 1}`).join("\n");
const numbered = (from: number, to: number, word = "ligne") =>
  Array.from({ length: to - from + 1 }, (_, i) => `${String(from + i).padStart(5)}\t${word} ${from + i}`).join("\n");

let tree: FakeTree;
beforeEach(() => {
  setGuardStorage(memoryStorage());
  tree = installFakeTree({
    "/home/u/p/notes.txt": lines(10),
    "/home/u/p/data.json": `{"v":"${"x".repeat(60_000)}"}`,
    "/home/u/p/schema.sql": `-- ${"y".repeat(60_000)}`,
  });
  tree.shell.on("append_park_event", () => null).on("worktree_guard_decide", () => ({ decision: "allow" }));
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  tree.shell.uninstall();
  setGuardStorage(null);
  vi.restoreAllMocks();
});

const read = (input: Record<string, unknown>) => executeTool({ id: "1", name: "read_file", input }, { projectPath: "/home/u/p", convId: "c" });

describe("read_file", () => {
  it.each([
    ["ranges in the order given", { ranges: "3_5;1_2" }, false, `/home/u/p/notes.txt · ranges 3_5;1_2 (sur 10 lignes)\n${numbered(3, 5)}\n\n${numbered(1, 2)}`],
    ["a single line", { ranges: "10_10" }, false, `/home/u/p/notes.txt · ranges 10_10 (sur 10 lignes)\n${numbered(10, 10)}`],
    ["overlapping ranges", { ranges: "1_4;4_6" }, true, "ranges : plages chevauchantes ou dupliquées ; sélectionner chaque ligne une seule fois."],
    ["a repeated range", { ranges: "2_3;2_3" }, true, "ranges : plages chevauchantes ou dupliquées ; sélectionner chaque ligne une seule fois."],
    ["a range past the end", { ranges: "8_11" }, true, "Plage 8_11 invalide : fichier de 10 lignes, bornes incluses."],
    ["a reversed range", { ranges: "5_3" }, true, "Plage 5_3 invalide : fichier de 10 lignes, bornes incluses."],
    ["line zero", { ranges: "0_2" }, true, "Plage 0_2 invalide : fichier de 10 lignes, bornes incluses."],
    ["a malformed text", { ranges: "1-3" }, true, 'ranges attendu : "a_b;c_d" ; lignes entières à partir de 1, bornes incluses.'],
    ["ranges with an offset", { ranges: "1_2", offset: 3 }, true, "ranges ne se combine pas avec offset, limit, sections, heading_depth ou vision."],
  ])("%s", async (_label, options, isError, output) => {
    expect(await read({ path: "notes.txt", ...options })).toMatchObject({ isError, output });
  });

  it.each([["data.json"], ["schema.sql"]])("refuses %s whole over the large-code limit, and reads a window of it", async (path) => {
    const whole = await read({ path });
    expect(whole.output).toMatch(new RegExp(`^\\[read_file refusé · gros fichier code\\] /home/u/p/${path.replace(".", "\\.")} : 1 lignes, `));
    expect((await read({ path, offset: 0, limit: 1 })).output).toMatch(/\(1 lignes affichées sur 1\)/);
  });
});
