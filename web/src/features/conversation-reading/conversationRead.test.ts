import { describe, expect, it } from "vitest";
import type { ConversationBody } from "$features/chat";
import { checkReadVerbosity, readConversationTranscript, renderConversationReadout, searchResidentConversations } from "./conversationRead";

const body = (convId: string, messages: any[], extra: Partial<ConversationBody> = {}): ConversationBody =>
  ({ version: 4, convId, title: `Conv ${convId}`, messageIndex: 0, messages, nextMsgId: 1, savedAt: Date.UTC(2026, 0, 2, 10, 0, 0), ...extra }) as ConversationBody;

const dialogue = (n: number, chars = 30) =>
  Array.from({ length: n }, (_, i) => ({ id: i, type: i % 2 ? "assistant" : "user", content: "x".repeat(chars) }));
const loader = (b: ConversationBody) => async (id: string) => (id === b.convId ? b : null);

describe("readConversationTranscript", () => {
  it("sizes pages from the whole outline and never above 500", async () => {
    // 40 short messages: the whole outline is small, the automatic page covers all of them.
    const small = body("a", dialogue(40));
    const page = (await readConversationTranscript({ convId: "a" }, loader(small)))!;
    expect(page).toMatchObject({ shown: 40, offset: 0, nextOffset: null, outline: true, verbosity: "0_toolgroup" });
    expect(page.limit).toBeGreaterThanOrEqual(40);

    const big = body("b", dialogue(2000, 4));
    const capped = (await readConversationTranscript({ convId: "b", limit: 900 }, loader(big)))!;
    expect(capped.limit).toBe(500);
    expect(capped.limitReducedFrom).toBe(900);
    expect(capped.nextOffset).toBe(500);
    const text = renderConversationReadout(capped);
    expect(text).toContain("limit 900 réduit à 500 — taille qui tient dans le budget de sortie");
    expect(text).toContain("Page suivante : read_conversation({conv_id, offset: 500, limit: 500})");
  });

  it("answers null for a conversation that cannot be loaded", async () => {
    expect(await readConversationTranscript({ convId: "zz" }, async () => null)).toBeNull();
  });

  it("recentres a window on a tool message to the nearest dialogue message at level 0", async () => {
    const b = body("w", [
      { type: "user", content: "fais-le" },
      { type: "assistant", content: "je lance" },
      { type: "tool", toolEvent: { name: "exec_bash", input: { command: "ls" }, status: "success", result: "a\nb" } },
      { type: "tool", toolEvent: { name: "read_file", input: { path: "/p/x" }, status: "success", result: "z" } },
      { type: "tool", toolEvent: { name: "exec_bash", input: { command: "pwd" }, status: "success", result: "/p" } },
      { type: "assistant", content: "fini" },
    ]);
    const r = (await readConversationTranscript({ convId: "w", aroundMsgIdx: 3 }, loader(b)))!;
    expect(r.requestedAroundMsgIdx).toBe(3);
    expect(r.aroundMsgIdx).toBe(1);
    const text = renderConversationReadout(r);
    expect(text).toContain("message [3] invisible au cran 0 : fenêtre recentrée sur le dialogue le plus proche [1]");
    expect(text).toContain("[1] assistant ⟵ match");
    expect(text).not.toContain("exec_bash");

    const full = (await readConversationTranscript({ convId: "w", aroundMsgIdx: 2, verbosity: "2", contextBefore: 0, contextAfter: 0 }, loader(b)))!;
    expect(full.transcript).toBe('### [2] tool ⟵ match · exec_bash (success)\ninput : {"command":"ls"}\na\nb');

    const summary = (await readConversationTranscript({ convId: "w", verbosity: "1_toolsummary" }, loader(b)))!;
    expect(summary.toolCalls).toBe(3);
    expect(summary.toolWeights?.[0]?.name).toBe("exec_bash");
    expect(summary.transcript).toContain("[3] tool · read_file · /p/x · ≈0 tok · success");
    expect(renderConversationReadout(summary)).toContain("résultats masqués : ≈");
  });

  it("shrinks a window to the output budget and says so", async () => {
    const b = body("s", Array.from({ length: 21 }, (_, i) => ({ type: "tool", toolEvent: { name: "t", status: "success", result: "r".repeat(3000) } , id: i })));
    const r = (await readConversationTranscript({ convId: "s", aroundMsgIdx: 10, verbosity: "2_toolresult" }, loader(b)))!;
    expect(r.windowReducedFrom).toMatch(/^−6\/\+6 réduit à −\d+\/\+\d+$/);
    expect(r.transcript.length).toBeLessThanOrEqual(16_800);
    expect(r.contextAfter! >= r.contextBefore!).toBe(true);
  });

  it.each([
    ["3", undefined, /verbosity « 3 » inconnu/],
    ["2", undefined, /se lit autour d'un point/],
    ["2_toolresult", 4, null],
    ["1", undefined, null],
    [undefined, undefined, null],
  ])("checks verbosity %s around %s", (v, around, expected) => {
    const out = checkReadVerbosity(v, around);
    if (expected) expect(out).toMatch(expected);
    else expect(out).toBeNull();
  });
});

describe("searchResidentConversations", () => {
  const bodies = () => [
    body("1", [{ type: "user", content: "Notre élève est en retard" }], { title: "Élève modèle", savedAt: 10 }),
    body("2", [{ type: "user", content: "budget et eleve" }, { type: "assistant", content: "eleve encore" }], { title: "Budget", savedAt: 20 }),
    body("3", [{ type: "user", content: "eleve" }], { title: "Archivé", savedAt: 30, archived: true }),
  ];

  it("folds accents in token mode unless case-sensitive", () => {
    const found = searchResidentConversations({ query: "eleve" }, bodies);
    expect(found.results.map((r) => [r.convId, r.matchedIn])).toEqual([
      ["2", "body"],
      ["2", "body"],
      ["1", "title"],
      ["1", "body"],
    ]);
    expect(found.totalConversations).toBe(3);
    const strict = searchResidentConversations({ query: "eleve", caseSensitive: true, scope: "title" }, bodies);
    expect(strict.results).toEqual([]);
  });

  it("keeps counting hits past maxResults", () => {
    const b = () => [body("t", [{ type: "user", content: "tomate" }, { type: "assistant", content: "tomate" }], { title: "tomate" })];
    const found = searchResidentConversations({ query: "tomate", maxResults: 1, mode: "substring" }, b);
    expect(found.results).toHaveLength(1);
    expect(found.totalHits).toBe(3);
  });

  it("leaves out the current conversation unless asked, and reports it", () => {
    const found = searchResidentConversations({ query: "budget", currentConvId: "2" }, bodies);
    expect(found).toMatchObject({ excludedCurrent: true, results: [] });
    expect(searchResidentConversations({ query: "budget", currentConvId: "2", includeCurrent: true }, bodies).results).toHaveLength(2);
    expect(searchResidentConversations({ query: "archiv", includeArchived: true, mode: "substring" }, bodies).results[0]?.convId).toBe("3");
  });

  it("answers zeros for an empty query and throws on a bad regex", () => {
    expect(searchResidentConversations({ query: "  " }, () => { throw new Error("scanned"); })).toEqual({
      totalConversations: 0,
      totalHits: 0,
      excludedCurrent: false,
      results: [],
    });
    expect(() => searchResidentConversations({ query: "(", mode: "regex" }, bodies)).toThrow(/^Regex invalide : /);
  });

  it("cuts snippets around the first match", () => {
    const long = `${"a ".repeat(100)}cible${" b".repeat(100)}`;
    const r = searchResidentConversations({ query: "cible", includeCurrent: true }, () => [body("x", [{ type: "user", content: long }])]).results[0]!;
    expect(r.snippet.startsWith("…")).toBe(true);
    expect(r.snippet.endsWith("…")).toBe(true);
    expect(r.snippet).toContain("cible");
    expect(r).toMatchObject({ role: "user", msgIdx: 0, hitsInMessage: 1 });
  });
});
