// The dictation races ranked from scripted observatory counters: place scores, the reference's
// missing figures, the busiest participant count, the row order and the number formats.
import { describe, expect, it } from "vitest";
import { busiestParticipants, formatCount, formatSeconds, LLM_RACE, positionScore, racers, rankRows, shareOpacity, sourceLabel, SOURCE_RACE, type RaceCounters } from "./raceRankings";

const counters = (totals: Record<string, number>, over: Partial<RaceCounters> = {}): RaceCounters => ({
  totalByScope: totals,
  sumWallMsByScope: {},
  labelByScope: {},
  userStatsLoaded: false,
  userBucketsByScope: {},
  userSumWallMsByScope: {},
  userWallCountByScope: {},
  ...over,
});
const place = (s: string, p: number, n: number) => SOURCE_RACE.place(s, p, n, "prod");
const dnf = (s: string, n: number) => SOURCE_RACE.dnf(s, n, "prod");

describe("dictation race rankings", () => {
  it.each([
    ["always first of two", { [place("vx", 1, 2)]: 4 }, 100],
    ["always last of two", { [place("vx", 2, 2)]: 4 }, 0],
    ["never finished", { [dnf("vx", 3)]: 2 }, 0],
    ["second of three once, first once", { [place("vx", 2, 3)]: 1, [place("vx", 1, 3)]: 1 }, 75],
    ["nothing counted", {}, null],
  ])("%s scores %s", (_name, totals, score) => {
    const c = counters(totals);
    expect(positionScore((p, n) => c.totalByScope[place("vx", p, n)] ?? 0, (n) => c.totalByScope[dnf("vx", n)] ?? 0)).toBe(score);
  });

  it("ranks the sources by session score; without user statistics the reference reads NA", () => {
    const c = counters({ [place("gladia_batch", 1, 2)]: 3, [place("voxtral_rt", 2, 2)]: 3, [SOURCE_RACE.time("gladia_batch", "prod")]: 2 }, { sumWallMsByScope: { [SOURCE_RACE.time("gladia_batch", "prod")]: 3000 } });
    const rows = rankRows(c, SOURCE_RACE, "prod", "user", 2, (n) => n);
    expect(rows.map((r) => [r.name, r.sessionScore, r.referenceScore, r.sessionTimeS])).toEqual([
      ["gladia_batch", 100, null, 1.5],
      ["voxtral_rt", 0, null, null],
    ]);
    expect(rows[0]!.places).toEqual([{ session: 3, reference: null }, { session: 0, reference: null }]);
    const loaded = rankRows({ ...c, userStatsLoaded: true, userBucketsByScope: { [place("gladia_batch", 2, 2)]: [1, 1] } }, SOURCE_RACE, "prod", "user", 2, (n) => n);
    expect(loaded[0]!.referenceScore).toBe(0);
  });

  it("selects the participant count with the most activity, ties keeping the smaller", () => {
    const c = counters({ [place("a", 1, 5)]: 2, [place("b", 3, 5)]: 1, [place("a", 1, 3)]: 1 });
    expect(busiestParticipants(c, SOURCE_RACE, racers(c, SOURCE_RACE, "prod"), "prod", "machine")).toBe(5);
    const tie = counters({ [place("a", 1, 4)]: 1, [place("a", 1, 6)]: 1 });
    expect(busiestParticipants(tie, SOURCE_RACE, ["a"], "prod", "machine")).toBe(4);
  });

  it("finds the models among the race scopes of the current back end only", () => {
    const c = counters({ [LLM_RACE.time("mistral_small", "prod")]: 1, [LLM_RACE.time("gpt_x", "local")]: 1 }, { labelByScope: { [LLM_RACE.time("claude_h", "prod")]: "Dictée LLM · Claude · claude_h · backend prod" } });
    expect(racers(c, LLM_RACE, "prod")).toEqual(["claude_h", "mistral_small"]);
  });

  it.each([
    [null, "—"],
    [0, "-"],
    [0.004, "\u00a0.\u00a00"],
    [0.456, "\u00a0.46"],
    [12.3, "12.30"],
  ])("%s seconds read %j", (s, text) => expect(formatSeconds(s)).toBe(text));

  it("writes counts and opacities as given", () => {
    expect([formatCount(0), formatCount(null), formatCount(12345.4)]).toEqual(["-", "NA", "12\u202f345"]);
    expect([shareOpacity(null, 10), shareOpacity(0, 10), shareOpacity(5, 10), shareOpacity(10, 10)].map((x) => Number(x.toFixed(3)))).toEqual([0.05, 0.05, 0.7, 1]);
    expect([sourceLabel("voxtral_realtime", "Voxtral realtime"), sourceLabel("voxtral_batch_biais", "x")]).toEqual(["Voxtral RT", "Vx b. + biais"]);
  });
});
