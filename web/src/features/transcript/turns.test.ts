import { describe, expect, it } from "vitest";
import { createBottomLock, anchorScrollTop } from "./bottomLock";
import { buildTurns, cardFor, contextInjection, errorAction, gateClass, injectedFileTitle, lastDisplayableIndex, toolRanks, turnRows } from "./turns";

let next = 1;
const msg = (type: string, extra: Record<string, unknown> = {}): any => ({ id: next++, type, content: "", receivedAt: 0, ...extra });
const tool = (name: string, status = "success", extra: Record<string, unknown> = {}) => msg("tool", { toolEvent: { id: `t${next}`, name, status, input: {}, ...extra } });
const usage = (tok_in: number, tok_cr = 0) => ({ tok_in, tok_cr, tok_cw: 0, tok_out: 10 });

describe("turns", () => {
  it("keys a turn by its first message and gathers what comes before the first user message", () => {
    const list = [msg("system", { content: "a" }), msg("system", { content: "b" }), msg("user", { content: "q" }), msg("assistant", { content: "r" })];
    const turns = buildTurns(list);
    expect(turns.map((t) => t.key)).toEqual([list[0]!.id, list[2]!.id]);
    expect(turns[0]!.indices).toEqual([0, 1]);
  });

  it("leaves hidden messages out, and a hide-while-streaming one until it finishes", () => {
    const streaming = msg("assistant", { content: "x", streaming: true, hideWhileStreaming: true });
    const list = [msg("user"), msg("system", { hidden: true }), streaming];
    expect(buildTurns(list)[0]!.msgs).toHaveLength(1);
    streaming.streaming = false;
    expect(buildTurns(list)[0]!.msgs).toHaveLength(2);
  });

  it("builds one round per assistant message with usage, with the previous context and breakdown", () => {
    const b1 = { chars: { system: 1 } };
    const list = [
      msg("user"),
      msg("assistant", { content: "a", usage: usage(100), payloadBreakdown: b1, turnTiming: { ttfcMs: 300 } }),
      msg("assistant", { content: "b", usage: usage(50, 100), payloadBreakdown: {} }),
      msg("user"),
      msg("assistant", { content: "c", usage: usage(10, 150) }),
    ];
    const [first, second] = buildTurns(list);
    expect(first!.rounds.map((r) => r.prevContext)).toEqual([undefined, 100]);
    expect(first!.rounds[0]!.clientTtfcMs).toBe(300);
    expect(first!.rounds[1]!.breakdown).toBeUndefined();
    expect(second!.rounds[0]).toMatchObject({ prevContext: 150, prevBreakdown: b1 });
    expect(first!.meta!.id).toBe(list[2]!.id);
    expect(first!.usage!.tok_in).toBe(150);
  });

  it("draws a round without text at its first tool and numbers the rounds of each user turn from 1", () => {
    const silent = msg("assistant", { content: "", usage: usage(100), costUsd: 0.25 });
    const call = tool("read_file");
    const reply = msg("assistant", { content: "fini", usage: usage(20, 100) });
    const hidden = msg("assistant", { content: "caché", usage: usage(5), hidden: true });
    const next = msg("assistant", { content: "suite", usage: usage(7) });
    const [first, second] = buildTurns([msg("user"), silent, call, reply, msg("user"), hidden, next]);
    expect([...first!.msgIdToRoundIdx]).toEqual([
      [call.id, 0],
      [reply.id, 1],
    ]);
    expect(first!.rounds.map((r) => [r.anchorId, r.roundIndex, r.costUsd])).toEqual([
      [call.id, 1, 0.25],
      [reply.id, 2, 0],
    ]);
    expect(first!.costUsd).toBe(0.25);
    // A hidden round is not drawn, but the next one still measures its context against it.
    expect(second!.rounds).toMatchObject([{ anchorId: next.id, roundIndex: 1, prevContext: 5 }]);
  });

  it("ranks tool calls from the end and finds the last displayable message", () => {
    const list = [msg("user"), tool("read_file"), tool("search_files"), msg("assistant", { content: "" })];
    expect([...toolRanks(list).values()]).toEqual([0, 1]);
    expect(lastDisplayableIndex(list)).toBe(2);
  });
});

describe("rows of a turn", () => {
  it("hosts a run of finished calls, errors included, in the pair of the text before them; ask_user ends it", () => {
    const text = msg("assistant", { content: "Je regarde." });
    const list = [msg("user"), text, tool("read_file"), tool("list_files", "error"), tool("search_files", "rejected"), tool("ask_user", "success"), tool("read_file")];
    const rows = turnRows(list);
    expect(rows.map((r) => r.kind)).toEqual(["single", "pair", "single", "pair"]);
    const pair = rows[1] as Extract<(typeof rows)[number], { kind: "pair" }>;
    expect(pair.key).toBe(`pair:${text.id}`);
    expect(pair.tools).toHaveLength(3);
    expect(rows[3]!.key).toBe(`pair:${list[6]!.id}`);
  });

  it("makes a pending call the live call and skips an empty finished assistant message", () => {
    const live = tool("read_file", "pending");
    const rows = turnRows([msg("assistant", { content: "a" }), tool("read_file"), live, msg("assistant", { content: "" })]);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ kind: "pair", live });
  });

  it("keeps cards of their own out of the tables", () => {
    const bench = tool("run_bash", "success", { input: { command: "python3 ke-fix-chirurgie.py bench" }, result: "::ke-bench:: verdict=ok" });
    const rows = turnRows([msg("assistant", { content: "a" }), tool("spawn_agent"), tool("run_bash", "success", { input: { command: "cmake --build build -j4" } }), tool("read_file", "success", { html: "<b>x</b>" }), bench]);
    expect(rows.map((r) => r.kind)).toEqual(["pair", "single", "single", "single", "single"]);
  });
});

describe("the card of a row", () => {
  it.each([
    [tool("run_bash", "success", { input: { command: "ctest --test-dir build" } }), "raw-shell"],
    [tool("run_bash", "success", { input: { command: "bash scripts/ke-fix-build.sh" }, result: "::ke-build:: phase=compile status=running" }), "build"],
    [tool("run_bash", "success", { input: { command: "make test" } }), "tool"],
    [tool("run_bash", "success", { input: { command: "sleep 5" }, bgId: "bg1" }), "background-shell"],
    [tool("build", "success", { input: { target: "check" } }), "build"],
    [tool("spawn_agent"), "agent"],
    [tool("read_file"), "tool"],
    [msg("system", { bashLive: { command: "ls" } }), "live-shell"],
    [msg("system", { mergeCard: true, timelineCard: {} }), "merge"],
    [msg("system", { format: "card", content: "x" }), "card"],
    [msg("system", { attachments: [{ name: "a" }] }), "attachments"],
    [msg("system", { contextFiles: [] }), "context-metric"],
    [msg("system", { content: "📚 Catalogue doc listé : 2 refs" }), "catalogue-metric"],
    [msg("system", { content: "⏰ réveil" }), "wake"],
    [msg("system", { content: "note" }), "system"],
  ])("%#", (m, card) => expect(cardFor(m)).toBe(card));
});

describe("row details", () => {
  it.each([
    ["ke-fix@1.2.3\n🚦 is/12 → démarrage", "gate-start"],
    ["ke-fix@1.2.3\n🚦 is/12 tests", "gate-action"],
    ["ke-fix@1.2.3\n🏁 is/12 fini", "gate-done"],
    ["🏁 is/12 sans version", null],
  ])("%s is %s", (text, cls) => expect(gateClass(text)).toBe(cls));

  it("reads a context injection note", () => {
    expect(contextInjection("📚 Catalogue doc listé : 2 refs · ~1 234 tokens (lecture à la demande via read_file)")).toEqual({
      tokens: 1234,
      label: "📚 Catalogue doc listé : 2 refs · (lecture à la demande via read_file)",
    });
    expect(injectedFileTitle({ path: "/p/a.md", chars: 12000, estimatedTokens: 3429, skipped: true, keptPath: "/p/b.md" })).toBe(
      "/p/a.md · non injecté (doublon de contenu) · conservé via /p/b.md · 12\u202f000 caractères · ~3\u202f429 tokens",
    );
  });

  it("offers the login and microphone actions", () => {
    expect(errorAction("mic_api_key_missing", false)!.label).toBe("→ Se connecter");
    expect(errorAction("mic_denied", true)!.label).toBe("→ Ouvrir les Paramètres → Confidentialité → Microphone");
    expect(errorAction("mic_no_audio", false)!.label).toBe("→ Ouvrir Réglages système → Confidentialité → Micro");
    expect(errorAction("other", false)).toBeNull();
  });
});

describe("the bottom lock", () => {
  const at = (top: number, height = 2000) => ({ top, height, client: 500 });
  it("is released by a one-pixel upward scroll and locked again within 80 px", () => {
    const lock = createBottomLock(true);
    expect(lock.onScroll(at(1500), 0)).toBe(true);
    expect(lock.onScroll(at(1499), 1000)).toBe(false);
    expect(lock.onScroll(at(1000), 2000)).toBe(false);
    expect(lock.onScroll(at(1300), 3000)).toBe(false);
    expect(lock.onScroll(at(1420), 4000)).toBe(true);
  });

  it("ignores its own scrolls and an upward move from shrinking content", () => {
    const lock = createBottomLock(true);
    lock.onScroll(at(1500), 0);
    lock.noteOwnScroll(1200, 10);
    expect(lock.onScroll(at(1201), 100)).toBe(true);
    expect(lock.onScroll(at(1100, 1600), 1000)).toBe(true);
  });

  it("scrolls only down to bring the anchor above the edge", () => {
    expect(anchorScrollTop(100, 600, 650, 8)).toBe(158);
    expect(anchorScrollTop(100, 600, 500, 8)).toBeNull();
  });
});
