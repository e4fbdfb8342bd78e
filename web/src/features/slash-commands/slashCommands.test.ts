import { describe, expect, it } from "vitest";
import { fuzzyFilter, fuzzyMatchPositions, fuzzyScore, fuzzySegments, highlightFuzzyHtml } from "$lib/fuzzy";
import { buildProductHelpBlock } from "$features/agent";
import { BUILTIN_SLASH_COMMANDS, isHiddenCommandName, isResetCommand, type SlashCommand } from "./table";
import {
  acceptSlashSuggestion,
  filterSlashCommands,
  findSlashQueryAtCaret,
  findSlashTokens,
  formerNameNotice,
  listSlashCommands,
  parseSlashCommand,
  skillsToSlashCommands,
  slashHelpText,
} from "./commands";
import { acceptSuggestion, slashMenuKeydown, updateSlashMenu, type SlashMenuState } from "./menu";

const entry = (name: string, more: Record<string, unknown> = {}) => ({ name, description: `skill ${name}`, skillPath: `/s/${name}/SKILL.md`, projectRoot: "/p", ...more });
const SKILLS = skillsToSlashCommands([entry("revue"), entry("help"), entry("ke-perso"), entry("v1.2"), entry("court", { redirectTo: "short" }), entry("short", { skillPath: "builtin:skills/short/SKILL.md" })]);
const PUBLIC = ["/help", "/bienvenue", "/clear", "/history", "/open", "/resume", "/rename", "/model", "/peek", "/trust", "/memory", "/checkout"];

describe("matcher", () => {
  it.each([
    ["history", "st", 3],
    ["history", "hy", 106],
    ["bienvenue", "nu", 7],
    ["History", "HIS", 0],
    ["help", "", 0],
    ["help", "xz", Infinity],
  ])("fuzzyScore(%s, %s) = %s", (text, query, score) => {
    expect(fuzzyScore(text, query)).toBe(score);
  });

  it("highlights the greedy subsequence even when the score came from a substring", () => {
    expect(fuzzyMatchPositions("bienvenue", "nu")).toEqual([3, 7]);
    expect(highlightFuzzyHtml("bienvenue", "nu")).toBe('bie<span class="fuzzy-match">n</span>ven<span class="fuzzy-match">u</span>e');
    expect(highlightFuzzyHtml(`<a&"'>`, "zz")).toBe("&lt;a&amp;&quot;&#39;&gt;");
    expect(fuzzySegments("history", "his")).toEqual([{ text: "his", match: true }, { text: "tory", match: false }]);
    expect(fuzzySegments("help", "q")).toEqual([{ text: "help", match: false }]);
  });

  it("filters by ascending score and keeps equal scores in their order, cut to a limit", () => {
    const items = ["bar", "abc", "cab", "xyz", "ab"];
    expect(fuzzyFilter(items, "ab", (s) => s)).toEqual(["abc", "ab", "cab"]);
    expect(fuzzyFilter(items, "", (s) => s, 2)).toEqual(["bar", "abc"]);
    expect(fuzzyFilter([{ n: "Sonnet", id: "claude-x" }, { n: "Opus", id: "op" }], "cla", (m) => [m.n, m.id])).toEqual([{ n: "Sonnet", id: "claude-x" }]);
  });
});

describe("command list", () => {
  it("lists the twelve public commands, then the skills that no built-in shadows", () => {
    expect(listSlashCommands(SKILLS, "public").map((c) => c.name)).toEqual([...PUBLIC, "/revue", "/v1.2", "/short"]);
    expect(filterSlashCommands("/", SKILLS, "public").map((c) => c.name)).toEqual([...PUBLIC, "/revue", "/v1.2", "/short"]);
  });

  it("the developer flavor lists every row and the hidden-prefix skills", () => {
    const dev = listSlashCommands(SKILLS, "developer").map((c) => c.name);
    expect(dev.slice(0, 30)).toEqual(BUILTIN_SLASH_COMMANDS.map((c) => c.name));
    expect(dev).toContain("/ke-perso");
    expect(BUILTIN_SLASH_COMMANDS.slice(13).every((c) => isHiddenCommandName(c.name))).toBe(true);
  });

  it("turns a redirect into a former name of its target", () => {
    expect(SKILLS.find((c) => c.name === "/short")).toMatchObject({ forwardToLLM: true, renamedFrom: ["/court"] });
    expect(SKILLS.some((c) => c.name === "/court")).toBe(false);
  });

  it("ranks the menu by score, built-ins before skills on a tie", () => {
    const skills = skillsToSlashCommands([entry("histoire")]);
    expect(filterSlashCommands("/hi", skills, "public").map((c) => c.name)).toEqual(["/history", "/histoire"]);
    expect(filterSlashCommands("hi", skills, "public")).toEqual([]);
  });

  it("the help lists what the menu lists, and the product help the table's public rows", () => {
    const help = slashHelpText(SKILLS, "public").split("\n");
    expect(help[0]).toBe("**Commandes disponibles**");
    expect(help).toContain("- `/help` — Afficher la liste des commandes");
    expect(help).toContain("- `/revue` — skill revue _(skill)_");
    expect(help.at(-1)).toMatch(/^\*\*Mode bash\*\* : préfixe `!`/);
    const product = buildProductHelpBlock([], BUILTIN_SLASH_COMMANDS);
    const listed = product.split("\n").filter((l) => /^- \/\S+ — /.test(l)).map((l) => l.split(" ")[1]);
    expect(listed).toEqual(BUILTIN_SLASH_COMMANDS.filter((c) => !isHiddenCommandName(c.name)).map((c) => c.name));
    expect(listed.filter((n) => n !== "/new")).toEqual(PUBLIC);
  });

  it("words the former-name notice", () => {
    expect(formerNameNotice("/court", "/short")).toBe("↪️ `/court` s'appelle désormais `/short`.");
  });
});

describe("parser", () => {
  const parse = (text: string, flavor: "public" | "developer" = "public") => {
    const p = parseSlashCommand(text, SKILLS, flavor);
    return p && { name: p.cmd.name, args: p.args, start: p.start, end: p.end, ...(p.renamedFrom ? { renamedFrom: p.renamedFrom } : {}) };
  };
  it.each([
    ["/HELP", { name: "/help", args: "", start: 0, end: 5 }],
    ["  /resume mon   projet  ", { name: "/resume", args: "mon   projet", start: 2, end: 9 }],
    ["merci de tout /help", { name: "/help", args: "", start: 14, end: 19 }],
    ["a /help b", null],
    ["/inconnu puis /help", { name: "/help", args: "", start: 14, end: 19 }],
    ["/court trois lignes", { name: "/short", args: "trois lignes", start: 0, end: 6, renamedFrom: "/court" }],
    ["/v1.2 x", null],
    ["/ke-tldr on", null],
    ["x/help", null],
    ["/help, merci", null],
    ["rien", null],
  ])("%j", (text, expected) => {
    expect(parse(text)).toEqual(expected);
  });

  it("the developer flavor recognises the hidden rows and their former names", () => {
    expect(parse("/ke-tldr on", "developer")).toMatchObject({ name: "/ke-tldr", args: "on" });
    expect(parse("/tldr on", "developer")).toMatchObject({ name: "/ke-tldr", renamedFrom: "/tldr" });
    expect(parse("/tldr on")).toBeNull();
  });

  it("finds every listed token for highlighting", () => {
    expect(findSlashTokens("/help puis /nope et /revue", SKILLS, "public")).toEqual([
      { start: 0, end: 5 },
      { start: 20, end: 26 },
    ]);
  });

  it.each([
    ["/", 1, { start: 0, end: 1, query: "" }],
    ["voir /re", 8, { start: 5, end: 8, query: "re" }],
    ["/rés", 4, { start: 0, end: 4, query: "rés" }],
    ["a/b", 3, null],
    ["/re x", 5, null],
    ["/re.x", 5, null],
    ["/re", 0, null],
    ["/re", 4, null],
  ])("caret query in %j at %i", (text, caret, expected) => {
    expect(findSlashQueryAtCaret(text, caret)).toEqual(expected);
  });

  it.each([
    ["/mo suite", { start: 0, end: 3 }, "/model", "/model suite", 6],
    ["/mo", { start: 0, end: 3 }, "/model", "/model ", 7],
    ["voir /he", { start: 5, end: 8 }, "/help", "voir /help ", 11],
  ])("accepting in %j", (text, range, name, out, caret) => {
    expect(acceptSlashSuggestion(text, range, name)).toEqual({ text: out, caret });
  });
});

describe("menu", () => {
  const state = (inputText: string): SlashMenuState => ({ inputText, slashSuggestions: [], slashIndex: 0, slashQuery: "", slashRange: null });
  const opened: string[] = [];
  const deps = {
    skillCommands: () => SKILLS,
    flavor: "public" as const,
    openModelPicker: (f: string) => void opened.push(`model:${f}`),
    openOpenProjectPicker: (f: string) => void opened.push(`open:${f}`),
    closePickers: () => void opened.push("close"),
  };

  it("opens on a slash word, moves round with the arrows, and closes on Escape", () => {
    const s = state("/");
    updateSlashMenu(s, deps);
    expect(s.slashSuggestions).toHaveLength(15);
    expect(slashMenuKeydown(s, deps, { key: "ArrowUp" })).toBe("handled");
    expect(s.slashIndex).toBe(14);
    slashMenuKeydown(s, deps, { key: "ArrowDown" });
    expect(s.slashIndex).toBe(0);
    slashMenuKeydown(s, deps, { key: "Escape" });
    expect([s.slashSuggestions, s.slashRange, s.slashQuery]).toEqual([[], null, ""]);
    s.inputText = "a/";
    updateSlashMenu(s, deps);
    expect(s.slashSuggestions).toEqual([]);
  });

  it("accepts with Enter and asks the composer to go on; /model opens its picker", () => {
    opened.length = 0;
    const s = state("/hel");
    updateSlashMenu(s, deps);
    expect(slashMenuKeydown(s, deps, { key: "Enter" })).toBe("accepted-enter");
    expect([s.inputText, s.slashSuggestions]).toEqual(["/help ", []]);
    const m = state("/mo");
    updateSlashMenu(m, deps);
    acceptSuggestion(m, deps, m.slashSuggestions[0] as SlashCommand);
    expect(m.inputText).toBe("/model ");
    expect(opened).toContain("model:");
    opened.length = 0;
    updateSlashMenu(state("  /open   proj"), deps);
    expect(opened).toEqual(["open:proj"]);
    expect(slashMenuKeydown(state("/x"), deps, { key: "Enter" })).toBe("none");
  });
});

describe("reset commands", () => {
  it.each([
    ["/new", true],
    ["/clear", true],
    ["/new ", false],
    ["/NEW", false],
    ["/clearall", false],
    ["new", false],
    ["", false],
  ])("%j → %s", (text, expected) => expect(isResetCommand(text)).toBe(expected));
});
