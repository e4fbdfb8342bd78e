import { describe, expect, it } from "vitest";
import { previousBreakdown, previousContext, roundAnchors, roundsOf, type RoundMessage } from "./rounds";

const u = (tok_in: number) => ({ tok_in, tok_out: 1, tok_cr: 0, tok_cw: 0 });
const MESSAGES: RoundMessage[] = [
  { id: 1, type: "user", content: "a" },
  { id: 2, type: "assistant", content: "", usage: u(100), payloadBreakdown: { system: 10 } },
  { id: 3, type: "tool", content: "" },
  { id: 4, type: "assistant", content: "réponse", usage: u(200), costUsd: 0.5 },
  { id: 5, type: "user", content: "b" },
  { id: 6, type: "assistant", content: "x", usage: u(300), hidden: true },
  { id: 7, type: "assistant", content: "y", usage: u(400), payloadBreakdown: {} },
];

describe("round bookkeeping", () => {
  it("anchors a round on its message, or on the tool after an empty one", () => {
    expect([...roundAnchors(MESSAGES)]).toEqual([
      [3, 0],
      [4, 1],
      [6, 2],
      [7, 3],
    ]);
  });

  it("carries the previous context and breakdown forward", () => {
    expect([...previousContext(MESSAGES)]).toEqual([
      [4, 100],
      [6, 200],
      [7, 300],
    ]);
    expect([...previousBreakdown(MESSAGES)]).toEqual([
      [4, { system: 10 }],
      [6, { system: 10 }],
      [7, { system: 10 }],
    ]);
  });

  it("numbers rounds within each user turn, hidden ones skipped", () => {
    expect(roundsOf(MESSAGES).map((r) => [r.anchor_id, r.round_index, r.cost_usd, r.prev_context])).toEqual([
      [3, 1, null, null],
      [4, 2, 0.5, 100],
      [7, 1, null, 300],
    ]);
  });
});
