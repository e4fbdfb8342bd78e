import { describe, expect, it } from "vitest";
import { lineDiff, MAX_LCS_CELLS } from "./lineDiff";

const shape = (before: string, after: string) => lineDiff(before, after).map((l) => `${l.kind[0]}${l.oldNo ?? "-"}/${l.newNo ?? "-"} ${l.text}`);

describe("line diff of an edit step", () => {
  it("keeps two lines of context around a changed line, with both line numbers", () => {
    expect(shape("a\nb\nc\nd\ne\nf\ng", "a\nb\nc\nD\ne\nf\ng")).toEqual(["c2/2 b", "c3/3 c", "d4/- d", "a-/4 D", "c5/5 e", "c6/6 f"]);
  });

  it("diffs a changed block line by line, so untouched lines inside it stay context", () => {
    expect(shape("x\nkeep\ny", "X\nkeep\nY")).toEqual(["d1/- x", "a-/1 X", "c2/2 keep", "d3/- y", "a-/3 Y"]);
  });

  it("lists a block too large to diff as all deleted then all added", () => {
    const n = Math.ceil(Math.sqrt(MAX_LCS_CELLS)) + 1;
    const before = Array.from({ length: n }, (_, i) => `o${i}`).join("\n");
    const after = Array.from({ length: n }, (_, i) => (i === 5 ? "o5" : `n${i}`)).join("\n");
    const kinds = lineDiff(before, after).map((l) => l.kind);
    expect(kinds.indexOf("add")).toBe(n);
    expect(kinds.filter((k) => k === "context")).toHaveLength(0);
  });

  it("shows a pure insertion and a pure deletion", () => {
    expect(shape("a\nb", "a\nnew\nb")).toEqual(["c1/1 a", "a-/2 new", "c2/3 b"]);
    expect(shape("a\nold\nb", "a\nb")).toEqual(["c1/1 a", "d2/- old", "c3/2 b"]);
  });
});
