import { describe, expect, it, vi } from "vitest";
import { fuzzyScore, insertMention, mentionQueryAt, rankMentionCandidates, type ProjectFileItem } from "./mentionQuery";
import { mentionController, projectFiles, resetProjectFilesCacheForTests, type MentionStore } from "./mentionController";

const item = (path: string, kind = "file"): ProjectFileItem => ({ path, kind, basename: path.replace(/\/$/, "").split("/").pop()! });

describe("the mention at the caret", () => {
  it.each([
    ["voir @src/ma", 12, { start: 5, end: 12, query: "src/ma", quoted: false }],
    ["@", 1, { start: 0, end: 1, query: "", quoted: false }],
    ["mail@x", 6, null],
    ['ouvre @"My Do', 13, { start: 6, end: 13, query: "My Do", quoted: true }],
    ['ouvre @"My Do"', 13, { start: 6, end: 14, query: "My Do", quoted: true }],
    ['@"a" puis b', 11, null],
    ["@a b", 4, null],
    ["texte", 0, null],
  ])("%j at %d", (text, caret, expected) => {
    expect(mentionQueryAt(text, caret)).toEqual(expected);
  });

  it("stops looking back after 200 path characters", () => {
    const long = "a".repeat(201);
    expect(mentionQueryAt(`@${long}`, 202)).toBeNull();
    expect(mentionQueryAt(`@${"a".repeat(200)}`, 201)?.query).toHaveLength(200);
  });
});

describe("inserting a chosen path", () => {
  it.each([
    ["a file", item("src/main.ts"), "voir @src/main.ts  fin", 18],
    ["a folder", item("src", "folder"), "voir @src/ fin", 10],
    ["a file with a space", item("My Docs/plan.txt"), 'voir @"My Docs/plan.txt"  fin', 25],
    ["a folder with a space", item("My Docs", "folder"), 'voir @"My Docs/" fin', 15],
  ])("%s", (_name, chosen, text, caret) => {
    expect(insertMention("voir @sr fin", { start: 5, end: 8 }, chosen)).toEqual({ text, caret });
  });
});

describe("ranking", () => {
  it.each([
    ["readme.md", "read", 0],
    ["src/readme.md", "read", 5],
    ["main.ts", "mts", 100 + 0 + 6],
    ["main.ts", "xyz", Infinity],
    ["MAIN.ts", "main", 0],
    ["x", "", 0],
  ])("fuzzyScore(%s, %s) = %s", (text, query, score) => {
    expect(fuzzyScore(text, query)).toBe(score);
  });

  const items = [item("src", "folder"), item("src/main.ts"), item("src/map", "folder"), item("src/util.ts"), item("lib/mapper.ts"), item("README.md")];

  it("lists the matching children of the typed folder first, folders first, then the other matches", () => {
    expect(rankMentionCandidates(items, "src/ma").map((i) => i.path)).toEqual(["src/map", "src/main.ts", "lib/mapper.ts"]);
  });

  it("gives the first items for an empty query and drops what does not match", () => {
    expect(rankMentionCandidates(items, "", 2)).toHaveLength(2);
    expect(rankMentionCandidates(items, "zzz")).toEqual([]);
  });
});

describe("the project file list", () => {
  it("is cached 30 s per project, and the oldest of eight projects is dropped for a ninth", async () => {
    resetProjectFilesCacheForTests();
    const list = vi.fn(async (p: string) => [item(`${p}/a`)]);
    await projectFiles("/p0", list, 0);
    await projectFiles("/p0", list, 30_000);
    expect(list).toHaveBeenCalledTimes(1);
    await projectFiles("/p0", list, 30_001);
    expect(list).toHaveBeenCalledTimes(2);
    for (let i = 1; i <= 8; i++) await projectFiles(`/p${i}`, list, 40_000 + i);
    list.mockClear();
    await projectFiles("/p8", list, 40_100);
    await projectFiles("/p0", list, 40_100);
    expect(list.mock.calls.map((c) => c[0])).toEqual(["/p0"]);
  });

  it("gives an empty list when the back end fails", async () => {
    resetProjectFilesCacheForTests();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await projectFiles("/x", async () => Promise.reject("project_path n'est pas un dossier"))).toEqual([]);
    expect(warn).toHaveBeenCalledWith("[mention] list_project_files failed:", "project_path n'est pas un dossier");
    warn.mockRestore();
  });
});

describe("the composer's suggestion list", () => {
  const store = (): MentionStore => ({ inputText: "", mentionSuggestions: [], mentionRange: null, mentionQuery: "", mentionIndex: 0 });
  const key = (k: string, shiftKey = false) => ({ key: k, shiftKey, preventDefault: vi.fn() });

  it("suggests for the query, moves the highlight cyclically, and inserts with Tab", async () => {
    resetProjectFilesCacheForTests();
    const s = store();
    const c = mentionController(s, () => null, () => "/p", undefined, async () => [item("a.txt"), item("b.txt")]);
    s.inputText = "lis @";
    await c.update();
    expect([s.mentionRange, s.mentionSuggestions.length, s.mentionIndex]).toEqual([{ start: 4, end: 5 }, 2, 0]);
    c.handleKeydown(key("ArrowUp"));
    expect(s.mentionIndex).toBe(1);
    c.handleKeydown(key("ArrowDown"));
    expect(s.mentionIndex).toBe(0);
    c.handleKeydown(key("ArrowDown"));
    const tab = key("Tab");
    expect(c.handleKeydown(tab)).toBe(true);
    expect(tab.preventDefault).toHaveBeenCalled();
    expect([s.inputText, s.mentionRange]).toEqual(["lis @b.txt ", null]);
  });

  it("lets Enter through to the composer after inserting, and closes without a project", async () => {
    resetProjectFilesCacheForTests();
    const s = store();
    let project = "/p";
    const c = mentionController(s, () => null, () => project, undefined, async () => [item("a.txt")]);
    s.inputText = "@a";
    await c.update();
    expect(c.handleKeydown(key("Enter"))).toBe(false);
    expect(s.inputText).toBe("@a.txt ");
    project = "";
    s.inputText = "@a";
    await c.update();
    expect(s.mentionRange).toBeNull();
  });

  it("keeps only the latest update's suggestions", async () => {
    resetProjectFilesCacheForTests();
    const s = store();
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    let calls = 0;
    const c = mentionController(s, () => null, () => "/p", undefined, async () => {
      if (calls++ === 0) await slow;
      return [item("late.txt")];
    });
    s.inputText = "@l";
    const first = c.update();
    c.close();
    release();
    await first;
    expect(s.mentionSuggestions).toEqual([]);
  });
});
