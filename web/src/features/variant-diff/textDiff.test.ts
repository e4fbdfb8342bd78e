import { describe, expect, it } from "vitest";
import { absenceMarkers, absenceText, lineBlocks, matchSequences, rawSegments, sharedPieces, similarity, tokens, tones, trunkBlocks, trunkDecision, wordRuns } from "./textDiff";

const kinds = (texts: Array<string | null>, exact = false) => lineBlocks(texts, 0, exact).map((b) => b.kind);
const lines = (n: number, prefix = "ligne") => Array.from({ length: n }, (_v, i) => `${prefix} ${i}`).join("\n");

describe("sequence matching", () => {
  it.each([
    [[], [], []],
    [["a", "b", "c"], ["a", "c"], [[0, 0], [2, 1]]],
    [["x", "a", "b"], ["a", "b", "y"], [[1, 0], [2, 1]]],
  ])("%j against %j", (a, b, pairs) => expect([...matchSequences(a, b)]).toEqual(pairs));
  it("falls back to the table past the edit bound, and to no match past the table", () => {
    const apart = (n: number) => [Array.from({ length: n }, (_v, i) => `a${i}`), [...Array.from({ length: n }, (_v, i) => `b${i}`), "a0"]] as const;
    expect([...matchSequences(...apart(1600))]).toEqual([[0, 1600]]);
    expect([...matchSequences(...apart(2100))]).toEqual([]);
  });
});

describe("line blocks", () => {
  const uuid = (n: number) => `run_bash id 9f1b6c2e-0000-4000-8000-00000000000${n}`;
  it.each<[string, Array<string | null>, boolean, string[]]>([
    ["identical texts", ["a\nb", "a\nb"], false, ["common"]],
    ["one absent column", ["a\nb", null, "a\nb"], false, ["common"]],
    ["only one text", ["a\nb", null], false, ["split"]],
    ["a uuid hidden by the normalisation", [uuid(1), uuid(2)], false, ["common"]],
    ["the same uuid texts in exact mode", [uuid(1), uuid(2)], true, ["split"]],
    ["a lone brace between two divergences", ["début\nun\n}\ndeux", "début\nuno\n}\ndos"], false, ["common", "split"]],
    ["three braces stay common", ["début\nun\n}\n}\n}\ndeux", "début\nuno\n}\n}\n}\ndos"], false, ["common", "split", "common", "split"]],
    ["a text over 20,000 lines", [lines(20_001), lines(20_001)], false, ["split"]],
  ])("%s", (_name, texts, exact, expected) => expect(kinds(texts, exact)).toEqual(expected));

  it("keeps each column's own lines in a split block", () => {
    expect(lineBlocks(["a\nx\nb", "a\ny\nz\nb"], 0)).toEqual([
      { kind: "common", lines: ["a"], cols: [["a"], ["a"]], starts: [0, 0] },
      { kind: "split", cols: [["x"], ["y", "z"]], starts: [1, 1] },
      { kind: "common", lines: ["b"], cols: [["b"], ["b"]], starts: [2, 3] },
    ]);
  });
});

describe("words", () => {
  it("cuts clock times, durations, options and words", () => {
    expect(tokens("à 12:03:04 en 1,5 s --force élan!")).toEqual(["à", " ", "12:03:04", " ", "en", " ", "1,5 s", " ", "--force", " ", "élan", "!"]);
  });
  const runs = (a: string, b: string, min: number) => {
    const [ta, tb] = [tokens(a), tokens(b)];
    return wordRuns(ta, tb, ta, tb, min).length > 0;
  };
  it.each([
    ["ok alone on a line", "avant\nok\naprès", "autre\nok\nfin", 3, true],
    ["two words inside a longer sentence", "le chat dort ici", "un chat dort là", 3, false],
    ["the same with a minimum of one", "le chat dort ici", "un chat dort là", 1, true],
  ])("%s", (_n, a, b, min, kept) => expect(runs(a, b, min)).toBe(kept));
  it("folds each column into pieces that rebuild it", () => {
    const pieces = sharedPieces(["le grand chat noir dort", "un grand chat noir veille"], 0);
    expect(pieces[1]).toEqual([{ text: "un ", shared: false }, { text: "grand chat noir ", shared: true }, { text: "veille", shared: false }]);
    expect(pieces[0]!.map((p) => p.text).join("")).toBe("le grand chat noir dort");
  });
});

describe("raw segments", () => {
  it("cuts a divergent block at a stretch every column shares", () => {
    const texts = ["alpha le grand chat noir beta", "gamma le grand chat noir delta"];
    const segs = rawSegments(lineBlocks(texts, 0, true), 0, "r1");
    expect(segs.map((s) => [s.kind, s.cols])).toEqual([
      ["own", ["alpha ", "gamma "]],
      ["shared", ["le grand chat noir", "le grand chat noir"]],
      ["own", [" beta", " delta"]],
    ]);
  });
});

describe("similarity and trunk", () => {
  const ten = lines(10).split("\n");
  const twelve = [...ten.slice(0, 9), "autre a", "autre b", "autre c"].join("\n");
  it("gives ratio 0.75 and 3 differing lines for 9 common lines of 12, merged by default", () => {
    expect(similarity([ten.join("\n"), twelve], 0)).toEqual({ ratio: 0.75, diffLines: 3, quasi: false });
    expect(trunkDecision([ten.join("\n"), twelve], 0).merged).toBe(true);
    expect(trunkDecision([ten.join("\n"), twelve], 0, { ratio: 0.8 }).merged).toBe(false);
    expect(trunkDecision([ten.join("\n"), twelve], 0, { ratio: -1 }).merged).toBe(true);
    expect(trunkDecision([ten.join("\n"), twelve], 0, { missing: true }).merged).toBe(false);
  });
  it("is one common block when all texts are the same", () => {
    expect(trunkBlocks(["a\nb", "a\nb"], 0, "r", true)).toEqual([{ kind: "common", lines: ["a", "b"], key: "r:t0" }]);
  });
  it("pairs a dissimilar line facing an empty slot and marks what a column lacks", () => {
    const blocks = trunkBlocks(["tête\nzèbre\nfin", "tête\nquartz\nfin", "tête\nfin"], 0, "r");
    const split = blocks.find((b) => b.kind === "split")!;
    expect(split.kind === "split" && split.bands.length).toBe(1);
    const band = split.kind === "split" ? split.bands[0]! : [];
    expect(band[1]!.parts!.map((p) => p.text).join("")).toBe("quartz");
    expect(band[2]).toEqual({ parts: null, absent: 1, neutral: false, presentIn: [0, 1] });
  });
});

describe("markers and tones", () => {
  it("marks four lines missing from an empty column, present in A", () => {
    const markers = absenceMarkers(["un\ndeux\ntrois\nquatre", ""], 0);
    expect(markers[1]).toEqual([{ offset: 0, lines: 4, neutral: false, presentIn: [0] }]);
    expect(absenceText(4, [0], ["A", "B"])).toEqual({ text: "_____ 4 lignes absentes", title: "présent chez A" });
    expect(absenceText(1, [0, 2], ["A", "B", "C"]).text).toBe("_____ 1 ligne absente");
  });
  it("leaves shared text plain and tints normalised and real differences", () => {
    const [a, b] = tones(["même ligne\nid 9f1b6c2e-0000-4000-8000-000000000001\nfin A", "même ligne\nid 9f1b6c2e-0000-4000-8000-000000000002\nfin B"], 0);
    const text = "même ligne\nid 9f1b6c2e-0000-4000-8000-000000000002\nfin B";
    expect(b!.ko.map(([s, e]) => text.slice(s, e))).toEqual(["B"]);
    expect(b!.ok.length).toBeGreaterThan(0);
    expect(a!.ko.length).toBe(1);
    expect(tones(["x", "attente longue"], 0, [[], ["  attente longue"]], true)[1]).toEqual({ ok: [], ko: [[0, 14]] });
  });
});
