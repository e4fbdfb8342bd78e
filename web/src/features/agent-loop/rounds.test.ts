import { describe, expect, it } from "vitest";
import { previousBreakdown, previousContext, roundAnchorOf, roundAnchors, roundsOf, scanRounds, type RoundMessage } from "./rounds";

const u = (tok_in: number) => ({ tok_in, tok_out: 1, tok_cr: 0, tok_cw: 0 });
const MESSAGES: RoundMessage[] = [
  { id: 1, type: "user", content: "a" },
  { id: 2, type: "assistant", content: "", usage: u(100), payloadBreakdown: { system: 10 } },
  { id: 3, type: "tool", content: "" },
  { id: 4, type: "assistant", content: "réponse", usage: u(200), costUsd: 0.5 },
  { id: 5, type: "user", content: "b" },
  { id: 6, type: "assistant", content: "x", usage: u(300), hidden: true },
  { id: 7, type: "assistant", content: "y", usage: u(400), payloadBreakdown: {} },
  { id: 8, type: "assistant", content: "", usage: u(500) },
  { id: 9, type: "assistant", content: "z", usage: u(600), hideWhileStreaming: true, streaming: true },
  { id: 10, type: "tool", content: "" },
];

describe("round bookkeeping", () => {
  it("anchors a round on its message, or on the tool after an empty one", () => {
    expect([...roundAnchors(MESSAGES)]).toEqual([
      [3, 0],
      [4, 1],
      [6, 2],
      [7, 3],
      [8, 4],
      [9, 5],
    ]);
  });

  it("looks for the tool of an empty round only up to the next round", () => {
    expect(roundAnchorOf(MESSAGES).get(8)).toBe(8);
    const lone: RoundMessage[] = [
      { id: 1, type: "assistant", content: "  ", usage: u(1) },
      { id: 2, type: "system", content: "note" },
      { id: 3, type: "tool", content: "" },
      { id: 4, type: "tool", content: "" },
    ];
    expect([...roundAnchors(lone)]).toEqual([[3, 0]]);
  });

  it("carries the previous context and breakdown forward", () => {
    expect([...previousContext(MESSAGES)]).toEqual([
      [4, 100],
      [6, 200],
      [7, 300],
      [8, 400],
      [9, 500],
    ]);
    expect([...previousBreakdown(MESSAGES)]).toEqual([4, 6, 7, 8, 9].map((id) => [id, { system: 10 }]));
  });

  it("numbers rounds within each user turn, hidden and still-hidden streaming ones skipped", () => {
    expect(roundsOf(MESSAGES).map((r) => [r.anchor_id, r.round_index, r.cost_usd, r.prev_context])).toEqual([
      [3, 1, null, null],
      [4, 2, 0.5, 100],
      [7, 1, null, 300],
      [8, 2, null, 400],
    ]);
    const done = MESSAGES.map((m) => (m.id === 9 ? { ...m, streaming: false, costUsd: Number.NaN } : m));
    expect(roundsOf(done).at(-1)).toMatchObject({ anchor_id: 9, round_index: 3, cost_usd: null, prev_context: 500 });
  });

  it("reads of a message without a round only what its kind needs", () => {
    const read: string[] = [];
    const watched = (m: RoundMessage) => new Proxy(m, { get: (t, key) => (read.push(`${t.id}.${String(key)}`), Reflect.get(t, key)) });
    const scan = scanRounds([
      watched({ id: 1, type: "user", content: "question" }),
      watched({ id: 2, type: "assistant", content: "réponse" }),
      watched({ id: 3, type: "tool", content: "" }),
      watched({ id: 4, type: "system", content: "note" }),
    ]);
    expect(scan.rounds.size).toBe(0);
    expect(read).toEqual(["1.type", "1.hidden", "1.hideWhileStreaming", "2.type", "2.usage", "3.type", "4.type"]);
  });
});
