import { describe, expect, it } from "vitest";
import { DEFAULT_CONTEXT_STAGES, type ContextPressure } from "$features/agent-guards";
import { CONTEXT_NOTICE, CONTEXT_NOTICE_FORCED, createContextWarnings } from "./contextWarnings";

const pressure = (tokens: number, rank: ContextPressure["rank"], pressureLimit = 100_000, limit = 200_000): ContextPressure => ({
  tokens,
  rank,
  pressureLimit,
  limit,
  text: rank ? `texte ${rank}` : null,
});

function harness() {
  const appended: string[] = [];
  const errors: string[] = [];
  const w = createContextWarnings({
    appendSystemMessage: (t) => void appended.push(t),
    reportError: (code, text) => void errors.push(`${code} ${text}`),
    forceRatio: () => 0.8,
  });
  return { w, appended, errors };
}

describe("context warnings", () => {
  it("records the thresholds and shows a first warning with its notice, its text kept once for the model", () => {
    const { w, appended } = harness();
    w.onRound("c1", "m", pressure(76_000, 1));
    expect(w.thresholdsOf("c1")).toEqual({
      pressureLimit: 100_000,
      notice: Math.round(100_000 * DEFAULT_CONTEXT_STAGES.noticeRatio),
      request: Math.round(100_000 * DEFAULT_CONTEXT_STAGES.requestRatio),
      force: 80_000,
    });
    expect(appended).toEqual([CONTEXT_NOTICE]);
    expect(w.isPending("c1")).toBe(true);
    expect(w.take("c2")).toBeNull();
    expect(w.take("c1")).toBe("texte 1");
    expect(w.take("c1")).toBeNull();
  });

  it.each([
    // later round → notice appended, text kept
    ["same rank again", pressure(77_000, 1), [], false],
    ["higher rank below the smaller ratio", pressure(79_000, 2), [CONTEXT_NOTICE], true],
    ["higher rank past the smaller ratio", pressure(85_000, 2), [], true],
    ["forced rank past the smaller ratio", pressure(95_000, 3), [], true],
    ["smaller pressure window", pressure(70_000, 1, 90_000), [CONTEXT_NOTICE], true],
    ["no rank", pressure(10_000, 0), [], false],
  ])("after a first warning, %s", (_label, next, notices, kept) => {
    const { w, appended } = harness();
    w.onRound("c1", "m", pressure(76_000, 1));
    w.take("c1");
    appended.length = 0;
    w.onRound("c1", "m", next);
    expect(appended).toEqual(notices);
    expect(w.isPending("c1")).toBe(kept);
  });

  it("uses the forced notice for a first warning of rank 3, and reports tokens above the model's limit", () => {
    const { w, appended, errors } = harness();
    w.onRound("c1", "gpt-x", pressure(210_000, 3, 100_000, 200_000));
    expect(appended).toEqual([CONTEXT_NOTICE_FORCED]);
    expect(errors).toEqual(["chat.context_over_100pct model=gpt-x tokens=210000 limit=200000 pct=105"]);
  });

  it("keeps each conversation's record apart", () => {
    const { w, appended } = harness();
    w.onRound("c1", "m", pressure(76_000, 1));
    w.onRound("c2", "m", pressure(76_000, 1));
    expect(appended).toEqual([CONTEXT_NOTICE, CONTEXT_NOTICE]);
  });
});
