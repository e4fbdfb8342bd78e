import { describe, expect, it } from "vitest";
import type { TranscriptMessage } from "$features/chat";
import {
  agentStatusLabel,
  callDurationMs,
  callTokens,
  collapseAll,
  durationGrade,
  expandAll,
  formatDuration,
  formatElapsed,
  formatTokens,
  groupActivity,
  groupIsOpen,
  groupLabel,
  guardSummary,
  heaviestCalls,
  infoPopoverPlace,
  ioRowTitles,
  argLeftOut,
  isGuardBlock,
  lastFinishedPair,
  newToolViewState,
  statusWord,
  tokenGrade,
  toolChips,
  wakeLine,
  type ToolEvent,
} from "./toolView";

const ev = (over: Partial<ToolEvent>): ToolEvent => ({ id: "t", name: "read_file", status: "success", ...over });

describe("status words", () => {
  it.each([
    [{ status: "success", name: "run_bash", result: "[sandbox-exec] exit=0\n\n--- stdout ---\nok" }, "exit 0"],
    [{ status: "success", name: "run_bash", result: "ok" }, ""],
    [{ status: "success", name: "web_search", groundingSources: [{}] }, "1 source"],
    [{ status: "success", name: "web_search", groundingSources: [{}, {}, {}] }, "3 sources"],
    [{ status: "success" }, ""],
    [{ status: "pending_approval", name: "ask_user" }, "en attente…"],
    [{ status: "pending_approval" }, "autorisation…"],
    [{ status: "pending" }, "en cours…"],
    [{ status: "interrupted" }, "interrompu"],
    [{ status: "error" }, "erreur"],
    [{ status: "rejected", name: "ask_user" }, "passé"],
    [{ status: "rejected" }, "refusé"],
    [{ status: "weird" }, "weird"],
    [{ status: "error", result: "🛑 edit_file BLOQUÉ : hors worktree" }, "bloqué"],
  ])("%o reads %j", (over, word) => {
    expect(statusWord(ev(over as Partial<ToolEvent>))).toBe(word);
  });

  it("summarizes a guard block by its first line, or names the guard when that line is empty", () => {
    const blocked = ev({ status: "error", isError: true, result: "🛑 Refus d'exécution du tool : main\nsuite" });
    expect(isGuardBlock(blocked)).toBe(true);
    expect(guardSummary(blocked)).toBe("Refus d'exécution du tool : main");
    expect(guardSummary(ev({ result: "🛑 \n🛑 edit_file BLOQUÉ" }))).toBe("Garde ke-fix");
    // The same text on a success is no block.
    expect(isGuardBlock(ev({ status: "success", result: "🛑 edit_file BLOQUÉ" }))).toBe(false);
  });
});

describe("grades and figures", () => {
  it.each([
    [null, "read_file", "none"],
    [0, "read_file", "none"],
    [999, "read_file", "subtle"],
    [1000, "read_file", "normal"],
    [5000, "read_file", "normal"],
    [5001, "read_file", "strong"],
    [60_000, "run_bash", "normal"],
  ])("a duration of %s ms for %s is %s", (ms, name, grade) => {
    expect(durationGrade(ms, name)).toBe(grade);
  });

  it.each([
    [0, "none", "-"],
    [999, "subtle", "999"],
    [1000, "normal", "1,0K"],
    [9_949, "normal", "9,9K"],
    [10_000, "strong", "10K"],
    [20_000, "warn", "20K"],
    [30_000, "hot", "30K"],
    [39_999, "hot", "40K"],
    [40_000, "critical", "40K"],
  ])("%i tokens grade %s and read %s", (tokens, grade, text) => {
    expect(tokenGrade(tokens)).toBe(grade);
    expect(formatTokens(tokens)).toBe(text);
  });

  it.each([
    [0, "-"],
    [40, " .0s"],
    [940, " .9s"],
    [950, "1.0s"],
    [3200, "3.2s"],
    [61_000, "61s"],
    [3_600_000, "60m"],
    [12_400, "12s"],
    [999_000, "999s"],
    [1_000_000, "17m"],
    [7_200_000 * 10, "20h"],
    [86_400_000 * 5000, "999j"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it("counts tokens from the override, else from the result's length", () => {
    expect(callTokens(ev({ result: "x".repeat(35), resultTokensOverride: 12.6 }))).toBe(13);
    expect(callTokens(ev({ result: "x".repeat(35) }))).toBe(10);
    expect(callTokens(ev({ resultTokensOverride: -4 }))).toBe(0);
  });

  it("runs a live duration from the start of a pending call, graded normal then strong", () => {
    const now = 1_000_000;
    const live = ev({ status: "pending", startedAt: now - 3200 });
    expect(callDurationMs(live, now)).toBe(3200);
    expect(durationGrade(callDurationMs(live, now), "read_file")).toBe("normal");
    expect(durationGrade(callDurationMs(live, now + 2000), "read_file")).toBe("strong");
    expect(durationGrade(callDurationMs({ ...live, name: "run_bash" }, now + 2000), "run_bash")).toBe("normal");
    expect(callDurationMs(ev({ status: "success", startedAt: now - 10 }), now)).toBeNull();
  });
});

let nextId = 1;
const msg = (type: string, over: Partial<TranscriptMessage> = {}): TranscriptMessage => ({ id: nextId++, type, content: "", receivedAt: 0, ...over });
const tool = (status: string, name = "read_file", over: Partial<ToolEvent> = {}) => msg("tool", { toolEvent: ev({ id: `c${nextId}`, name, status, ...over }) });

describe("activity grouping", () => {
  it("folds two finished calls after a sentence; an empty assistant message does not split them, a user message does", () => {
    const list = [msg("assistant", { content: "Je regarde." }), tool("success"), msg("assistant"), tool("error", "run_bash"), msg("user", { content: "et ?" }), tool("success")];
    const items = groupActivity(list);
    expect(items).toEqual([
      { kind: "pair", key: `pair:${list[0]!.id}`, text: 0, tools: [1, 3], live: null },
      { kind: "single", key: String(list[4]!.id), index: 4 },
      { kind: "pair", key: `pair:${list[5]!.id}`, text: null, tools: [5], live: null },
    ]);
  });

  it("keeps questions, sub-agents, rich results and builds apart; a running call joins as the live member", () => {
    const list = [
      msg("assistant", { content: "On y va." }),
      tool("success"),
      tool("pending", "run_bash", { input: { command: "ls" } }),
      tool("pending_approval", "ask_user"),
      tool("success", "spawn_agent"),
      tool("success", "web_search", { html: "<b>x</b>" }),
      tool("success", "run_bash", { input: { command: "npm run build" } }),
    ];
    const items = groupActivity(list);
    expect(items[0]).toMatchObject({ kind: "pair", tools: [1], live: 2 });
    expect(items.slice(1).map((i) => i.kind)).toEqual(["single", "single", "single", "single"]);
    expect(lastFinishedPair(items)).toBe(items[0]);
    const textOnly = groupActivity([msg("assistant", { content: "a" }), tool("success"), msg("assistant", { content: "b" })]);
    expect(lastFinishedPair(textOnly)).toBe(textOnly[0]);
    const liveLast = groupActivity([msg("assistant", { content: "a" }), tool("success"), msg("assistant", { content: "b" }), tool("pending")]);
    expect(lastFinishedPair(liveLast)).toBeNull();
  });

  it("counts calls per tool with their errors, and labels a run by its shared reason", () => {
    const events = [ev({ name: "read_file" }), ev({ name: "run_bash", status: "error" }), ev({ name: "read_file" })];
    expect(toolChips(events)).toEqual([
      { name: "read_file", count: 2, hasError: false },
      { name: "run_bash", count: 1, hasError: true },
    ]);
    expect(groupLabel([ev({ input: { reason: "lire" } }), ev({ input: { reason: "lire" } })])).toBe("lire (2)");
    expect(groupLabel([ev({ input: { reason: "lire" } }), ev({})])).toBe("2 outils utilisés");
  });
});

describe("expansion levels", () => {
  it("climbs to 3 and no further, comes down to 0, and forgets every manual choice", () => {
    const s = newToolViewState();
    s.groupOpen.set("pair:1", false);
    s.bodyOpen.set("t1", true);
    for (let i = 0; i < 4; i++) expandAll(s);
    expect(s.level).toBe(3);
    expect(s.expandTick).toBe(4);
    s.groupOpen.set("pair:1", false);
    collapseAll(s);
    expect(s.level).toBe(2);
    expect(s.groupOpen.size + s.bodyOpen.size).toBe(0);
    for (let i = 0; i < 5; i++) collapseAll(s);
    expect(s.level).toBe(0);
  });

  it("opens a group by the user's choice, then by the level once one was set, else by the layout's default", () => {
    const base = { key: "g", running: false, botWorking: false, layout: "cargo", count: 3, min: 1, defaultExpanded: false, hasArtifact: false };
    const s = newToolViewState();
    expect(groupIsOpen(base, s)).toBe(false);
    expect(groupIsOpen({ ...base, layout: "default" }, s)).toBe(true);
    expect(groupIsOpen({ ...base, running: true }, s)).toBe(true);
    expandAll(s);
    expect(groupIsOpen(base, s)).toBe(true);
    s.groupOpen.set("g", false);
    expect(groupIsOpen(base, s)).toBe(false);
    collapseAll(s);
    expect(groupIsOpen(base, s)).toBe(false);
  });
});

describe("rankings, sub-agents and wake-up lines", () => {
  it("ranks the ten heaviest calls, ties by id", () => {
    const list = Array.from({ length: 12 }, (_, i) => msg("tool", { toolEvent: ev({ id: `k${String(i).padStart(2, "0")}`, result: "x".repeat(i < 2 ? 70 : 35 * i) }) }));
    const top = heaviestCalls(list);
    expect(top).toHaveLength(10);
    expect(top[0]!.id).toBe("k11");
    // k00, k01 and k02 weigh the same: the lowest id takes the last place.
    expect(top.slice(-1)[0]!.id).toBe("k00");
    const tie = heaviestCalls([msg("tool", { toolEvent: ev({ id: "b", result: "xx" }) }), msg("tool", { toolEvent: ev({ id: "a", result: "xx" }) })]);
    expect(tie.map((c) => c.id)).toEqual(["a", "b"]);
  });

  it.each([
    ["done", "terminé ✓", "done"],
    ["awaiting_approval", "question", "question"],
    ["awaiting_user", "question", "question"],
    ["closed", "annulé", "cancelled"],
    ["starting", "en cours", "running"],
    ["waiting", "en attente", "waiting"],
  ])("a sub-agent %s reads %s", (status, label, tone) => {
    expect(agentStatusLabel(status)).toEqual({ label, tone });
  });

  it.each([
    [59_400, "59 s"],
    [60_000, "1 min"],
    [61_000, "1 min 1 s"],
    [3_600_000, "1 h"],
    [3_660_000, "1 h 1 min"],
  ])("%i ms elapsed read %s", (ms, text) => {
    expect(formatElapsed(0, ms)).toBe(text);
  });

  it("reads a wake-up line's kind and text", () => {
    expect(wakeLine("⏰ Réveil — job fini : la compilation est terminée")).toEqual({ kind: "Réveil", text: "la compilation est terminée" });
    expect(wakeLine("bonjour")).toBeNull();
  });
});

describe("line rows and the info pop-over", () => {
  it.each([
    ["rien", { call: "", output: "" }],
    ["entrée/sortie", { call: "entrée", output: "sortie" }],
    ["use/result", { call: "use", output: "result" }],
    ["chevron", { call: "▾", output: "▸" }],
    ["nom", { call: "run_bash", output: "run_bash" }],
  ])("tool_io_title %j titles the rows %o", (setting, titles) => {
    expect(ioRowTitles(setting, "run_bash", { call: true, output: false })).toEqual(titles);
  });

  it.each([
    [{ reason: "r", description: "d", path: "p" }, "intention+appel+sortie", "reason"],
    [{ description: "d", path: "p" }, "intention", "description"],
    [{ reason: "r" }, "appel+sortie", null],
    [{ path: "p" }, "intention+sortie", null],
  ])("the call row of %o in %s leaves out %j", (input, disposition, left) => {
    expect(argLeftOut(input, disposition as any)).toBe(left);
  });

  it.each([
    [{ top: 50, bottom: 70, left: 30 }, { top: 74, left: 30 }],
    [{ top: 110, bottom: 130, left: 30 }, { bottom: 694, left: 30 }],
    [{ top: 400, bottom: 420, left: 900 }, { bottom: 404, left: 804 }],
  ])("a cell at %o puts the pop-over at %o", (cell, at) => {
    expect(infoPopoverPlace(cell, 1024, 800)).toEqual(at);
  });
});
