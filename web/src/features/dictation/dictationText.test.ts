import { describe, expect, it, vi } from "vitest";
import { bestNonRealtimeText, rankSources, sourcesFromTexts, unionOfSources, wordDiff, wordSimilarity, type Source } from "./sttCandidates";
import { decideReconciliation, guardReconciliation, type GuardVerdict } from "./dictationEchoGuard";
import { insertText, type DictationSink } from "../dictation-door/dictationApplyPolicy";
import { applyDictationResult, applyResolvedText, changedWordRanges, cleanDictatedText, createRealtimeText, DICTATED_TEXT_CAP, LocalPreview } from "./dictationApply";

const src = (name: string, text: string, partial = false): Source => ({ name, text, reliability: name === "batch" ? 3 : name.startsWith("realtime") ? 2 : 1, ...(partial ? { partial } : {}) });
const w = (t: string) => t.split(" ").filter(Boolean);

describe("word diff", () => {
  it.each([
    ["same words", "a b c", "a b c", [["equal", 0, 3, 0, 3]]],
    ["one replaced", "a b c", "a x c", [["equal", 0, 1, 0, 1], ["replace", 1, 2, 1, 2], ["equal", 2, 3, 2, 3]]],
    ["one deleted", "a b c", "a c", [["equal", 0, 1, 0, 1], ["delete", 1, 2, 1, 1], ["equal", 2, 3, 1, 2]]],
    ["one inserted at the end", "a b", "a b c", [["equal", 0, 2, 0, 2], ["insert", 2, 2, 2, 3]]],
    ["nothing in common", "a b", "c", [["replace", 0, 2, 0, 1]]],
    ["empty first side", "", "a", [["insert", 0, 0, 0, 1]]],
  ])("%s", (_n, a, b, ops) => {
    expect(wordDiff(w(a), w(b)).map((o) => [o.op, o.i1, o.i2, o.j1, o.j2])).toEqual(ops);
  });
});

describe("word similarity", () => {
  it.each([
    ["", "", 1],
    ["", "bonjour", 0],
    ["Bonjour, à tous", "bonjour à tous !", 1],
    ["le chat dort", "le chien dort", 2 * 2 / 6],
  ])("%j vs %j", (a, b, s) => expect(wordSimilarity(a, b)).toBeCloseTo(s, 6));
});

describe("sources and their ranking", () => {
  it("keeps the lane order and leaves out blank texts", () => {
    const s = sourcesFromTexts({ realtime: " un ", alternates: [{ name: "realtime-1200", text: "" }], batch: "deux", parakeetBatch: "trois" });
    expect(s.map((x) => [x.name, x.text, x.reliability])).toEqual([
      ["realtime", "un", 2],
      ["batch", "deux", 3],
      ["parakeet-batch", "trois", 1],
    ]);
  });
  it.each([
    ["reliability first", [src("realtime", "a b c d"), src("batch", "x")], ["batch", "realtime"]],
    ["more words on a tie", [src("realtime", "a b"), src("realtime-1200", "a b c")], ["realtime-1200", "realtime"]],
    ["given order on a full tie", [src("realtime", "a b"), src("realtime-1200", "c d")], ["realtime", "realtime-1200"]],
  ])("%s", (_n, sources, order) => expect(rankSources(sources).map((s) => s.name)).toEqual(order));

  it("the best non-realtime text ranks complete sources only", () => {
    expect(bestNonRealtimeText([src("realtime", "un deux"), src("batch", "un deux trois", true)])).toBe("");
    expect(bestNonRealtimeText([src("realtime", "un deux"), src("batch", "un deux trois")])).toBe("un deux trois");
  });
});

describe("union of sources", () => {
  it("two equal sources give one segment tagged with both, no divergence", () => {
    const u = unionOfSources([src("realtime", "Bonjour à tous"), src("batch", "bonjour à tous")]);
    expect(u.text).toBe("bonjour à tous");
    expect(u.segments).toEqual([{ text: "bonjour à tous", sources: ["batch", "realtime"] }]);
    expect(u.maxDivergence).toBe(0);
  });
  it("three sources: a missing word is inserted, a different word of a lower source is not", () => {
    const u = unionOfSources([src("batch", "je vais au marché"), src("realtime", "je vais demain au marché"), src("realtime-1200", "je pars demain au marché")]);
    expect(u.text).toBe("je vais demain au marché");
    expect(u.segments).toEqual([
      { text: "je", sources: ["batch", "realtime", "realtime-1200"] },
      { text: "vais", sources: ["batch", "realtime"] },
      { text: "demain", sources: ["realtime", "realtime-1200"] },
      { text: "au marché", sources: ["batch", "realtime", "realtime-1200"] },
    ]);
    expect(u.pairwise.map((p) => [p.a, p.b])).toEqual([
      ["batch", "realtime"],
      ["batch", "realtime-1200"],
      ["realtime", "realtime-1200"],
    ]);
    expect(u.maxDivergence).toBeCloseTo(1 - 2 * 3 / 9, 4);
  });
});

describe("guard verdicts", () => {
  const base = { sourceTexts: ["je vais au marché demain"], unionText: "je vais au marché demain", promptText: "" };
  const hundred = "mot ".repeat(25).trim() + " fin"; // 104 characters with its last word
  const limit = (n: number) => "x".repeat(n);
  const table: Array<[string, Parameters<typeof guardReconciliation>[0], GuardVerdict]> = [
    ["empty", { ...base, llmText: "  " }, "empty"],
    ["a 12-character sentence echoed from the context", { ...base, llmText: "Voici la note", promptText: "Contexte : Voici la note" }, "echo_context"],
    ["an 11-character sentence is not an echo", { sourceTexts: ["voici la note"], unionText: "voici la note", llmText: "Voici la no", promptText: "Contexte : Voici la no" }, "ok"],
    ["length exactly 1.5 L + 24", { sourceTexts: [limit(100)], unionText: limit(100), llmText: limit(174), promptText: "" }, "ok"],
    ["length one more", { sourceTexts: [limit(100)], unionText: limit(100), llmText: limit(175), promptText: "" }, "implausible_length"],
    ["two agreed words cut", { ...base, sourceTexts: ["je vais au marché demain", "je vais au marché demain"], llmText: "je vais demain" }, "omitted_consensus"],
    ["one agreed word cut", { ...base, sourceTexts: ["je vais au marché demain", "je vais au marché demain"], llmText: "je vais marché demain" }, "ok"],
    ["an invented word", { ...base, llmText: "je vais au supermarché demain", promptText: "p" }, "invented_words"],
    ["digits spelled out", { sourceTexts: ["il a 2 chats"], unionText: "il a 2 chats", llmText: "il a deux chats", promptText: "p" }, "ok"],
    ["a glossary word", { ...base, llmText: "je vais au Zentrova demain", promptText: "Glossaire prioritaire : Zentrova, Kelvra" }, "ok"],
    [
      "five words most sources heard, cut",
      { sourceTexts: ["un deux trois quatre cinq six sept", "un deux trois quatre cinq six sept", "un sept"], unionText: "", llmText: "un sept", promptText: "" },
      "omitted_majority",
    ],
    [
      "four words most sources heard, cut",
      { sourceTexts: ["un deux trois quatre cinq six", "un deux trois quatre cinq six", "un six"], unionText: "", llmText: "un cinq six", promptText: "" },
      "ok",
    ],
    ["a faithful answer", { ...base, llmText: "Je vais au marché demain.", promptText: "p" }, "ok"],
  ];
  it.each(table)("%s", (_n, input, verdict) => expect(guardReconciliation(input).verdict).toBe(verdict));
  it("keeps the source order of the checks: echo before length", () => {
    expect(guardReconciliation({ sourceTexts: ["a"], unionText: "a", llmText: "Une phrase assez longue " + hundred, promptText: "Une phrase assez longue " + hundred }).verdict).toBe("echo_context");
  });

  it("falls back to the union, then the realtime text, with the verdict's note", () => {
    const d = decideReconciliation({ ...base, llmText: "", providerOk: true, degradeUnionText: " union ", realtimeText: "rt" });
    expect([d.adopted, d.chosen, d.note]).toEqual([false, { text: "union", source: "union" }, "écarté : sortie vide"]);
    const r = decideReconciliation({ ...base, llmText: "je vais au marché demain", providerOk: false, degradeUnionText: "", realtimeText: " rt " });
    expect(r.chosen).toEqual({ text: "rt", source: "realtime" });
  });
});

describe("applying the resolved text", () => {
  const field = "Dites bonjour à tous merci";
  const range = { start: 6, end: 20, realtimeText: "bonjour à tous" };
  it("patches the range, separating the words, and highlights the changed ones", () => {
    const o = applyResolvedText({ current: field, range, resolvedText: "Bonjour à tous,", consumed: false, separateBoundaries: true });
    expect(o.kind).toBe("patched");
    if (o.kind !== "patched") return;
    const next = field.slice(0, o.start) + o.text + field.slice(o.end);
    expect(next).toBe("Dites Bonjour à tous, merci");
    expect(o.highlight.map((h) => next.slice(h.start, h.end))).toEqual(["Bonjour", "tous,"]);
  });
  it.each([
    ["already in place", field, range, "bonjour à tous", false, "already-conform"],
    ["an edited letter", "Dites bonjour à tout merci", range, "Bonjour", false, "discarded:range-moved"],
    ["a consumed dictation", field, range, "Bonjour", true, "discarded:range-moved"],
    ["a range past the end", "court", range, "Bonjour", false, "discarded:range-moved"],
    ["no range", field, null, "Bonjour", false, "discarded:no-range"],
    ["no target", null, range, "Bonjour", false, "discarded:no-target"],
  ])("%s", (_n, current, r, text, consumed, expected) => {
    const o = applyResolvedText({ current, range: r, resolvedText: text, consumed, separateBoundaries: true });
    expect(o.kind === "discarded" ? `discarded:${o.reason}` : o.kind).toBe(expected);
  });

  const sink = (text: string, accept: boolean) => {
    const s = {
      text,
      writes: 0,
      errors: [] as string[],
      outcomes: [] as string[],
      readText: () => s.text,
      takeRange: () => range,
      isConsumed: () => false,
      replaceRange: (a: number, b: number, t: string) => {
        if (!accept) return false;
        s.writes++;
        s.text = s.text.slice(0, a) + t + s.text.slice(b);
        return true;
      },
      separateBoundaries: true,
      onUserFacingError: (m: string, code: string) => void s.errors.push(code),
      onOutcome: (_r: unknown, o: { kind: string }) => void s.outcomes.push(o.kind),
    };
    return s;
  };
  let moment = 0;
  const resolution = (text: string) => ({ text, changed: true, source: "llm" as const, llm: null });
  it.each([
    ["a refused write", field, false, "Bonjour à tous", "discarded", 0, ["voxtral_apply_discarded"]],
    ["a moved range", "Dites bonjour à tout merci", true, "Bonjour à tous", "discarded", 0, ["voxtral_apply_discarded"]],
    ["an accepted write", field, true, "Bonjour à tous", "patched", 1, []],
    ["an already conform text", field, true, "bonjour à tous", "already-conform", 0, []],
  ])("%s over a sink", (_n, text, accept, resolved, outcome, writes, errors) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    // Each row is a fresh moment: the user-facing report holds back repeats of one code.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2026, 0, 1) + ++moment * 3_600_000);
    const s = sink(text, accept);
    applyDictationResult("d1", s as unknown as DictationSink, resolution(resolved));
    vi.useRealTimers();
    expect([s.outcomes, s.writes, s.errors]).toEqual([[outcome], writes, errors]);
  });

  it("drops controls and direction overrides, keeps tabs and line breaks, and caps a huge text with a note", () => {
    const dirty = "a\u0000b\u0007c\td\r\ne\u202eF\u2066g\u2069\u202ah\u001b[31m";
    const o = applyResolvedText({ current: "x", range: { start: 0, end: 1, realtimeText: "x" }, resolvedText: dirty, consumed: false, separateBoundaries: false });
    expect(o).toMatchObject({ kind: "patched", text: "abc\td\neFgh[31m" });
    // The neighbour: a clean text with accents and a right-to-left script goes in unchanged.
    expect(cleanDictatedText("Été عربي 1\n2")).toEqual({ text: "Été عربي 1\n2", cut: false });

    const huge = "mot ".repeat(256 * 1024) + "\u202e";
    const s = sink(field, true);
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2026, 0, 1) + ++moment * 3_600_000);
    applyDictationResult("d1", s as unknown as DictationSink, resolution(huge));
    vi.useRealTimers();
    expect(s.outcomes).toEqual(["patched"]);
    expect(s.errors).toEqual(["dictation_text_cut"]);
    expect(s.text.length).toBeLessThanOrEqual(field.length + DICTATED_TEXT_CAP);
    expect(s.text).not.toContain("\u202e");
    // A cut never splits a character made of two units.
    expect(cleanDictatedText("a".repeat(DICTATED_TEXT_CAP - 1) + "😀").text).toBe("a".repeat(DICTATED_TEXT_CAP - 1));
    expect(cleanDictatedText("a".repeat(DICTATED_TEXT_CAP - 2) + "😀").text.length).toBe(DICTATED_TEXT_CAP);
  });

  it.each([
    ["controls and marks in each delta", ["a\u202eb\x07", "\u2066c\td\x1b"], "abc\td", [false, false]],
    ["a CR LF split across two deltas", ["un\r", "\ndeux\r", "trois"], "un\ndeux\ntrois", [false, false, false]],
    ["the cap reached inside a delta", ["x".repeat(DICTATED_TEXT_CAP - 2), "abcd", "ef"], "x".repeat(DICTATED_TEXT_CAP - 2) + "ab", [false, true, false]],
    ["a pair the cap would split", ["x".repeat(DICTATED_TEXT_CAP - 1), "😀", "y"], "x".repeat(DICTATED_TEXT_CAP - 1), [false, true, false]],
  ] as Array<[string, string[], string, boolean[]]>)("live deltas: %s", (_name, deltas, text, cuts) => {
    const live = createRealtimeText();
    const taken = deltas.map((d) => live.take(d));
    expect(taken.map((t) => t.text).join("")).toBe(text);
    expect(taken.map((t) => t.cutNow)).toEqual(cuts);
    live.reset();
    expect(live.take("encore")).toEqual({ text: "encore", cutNow: false });
  });

  it("changed words merge across blanks only", () => {
    expect(changedWordRanges("a b c", "a x y c", 10)).toEqual([{ start: 12, end: 15 }]);
  });
  it("inserts at a clamped selection", () => {
    expect(insertText("abc", "X", 5, 1)).toEqual({ text: "abcX", cursor: 4 });
    expect(insertText("abc", "X", 1, 2)).toEqual({ text: "aXc", cursor: 2 });
  });
  it("the local placeholder shows, replaces and drops its own text only", () => {
    const p = new LocalPreview();
    expect(p.apply("bon", 3, "ab ", "")).toBe("ab bon");
    expect(p.apply("bonjour", 3, "ab bon", "")).toBe("ab bonjour");
    expect(p.apply("autre", 3, "ab bonjour", "temps réel")).toBeNull();
    expect(p.drop("ab bonjour", 3)).toBe("ab ");
  });
});
