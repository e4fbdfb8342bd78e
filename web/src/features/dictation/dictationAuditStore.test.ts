import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { configureChatPorts } from "$features/chat";
import {
  audioTimelineStore,
  auditDurationsMatch,
  beginDictationAudit,
  beginDictationFlow,
  closedFlow,
  dictationAuditStore,
  endDictationTimelineLine,
  integrityVerdict,
  lastSttRace,
  patchDictationAudit,
  raceRanking,
  recordAudioTimeline,
  recordRaceOf,
  resetDictationAuditForTests,
  startDictationTimelineLine,
  type StoredTimeline,
} from "./dictationAuditStore";

beforeEach(() => {
  resetDictationAuditForTests();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("the audit store", () => {
  it("keeps 20 records and counts every one", () => {
    for (let i = 0; i < 21; i++) beginDictationAudit(`d-${i}`, i, "warm", "voxtral");
    expect(dictationAuditStore.records).toHaveLength(20);
    expect(dictationAuditStore.records[0]!.dictationId).toBe("d-1");
    expect(dictationAuditStore.count).toBe(21);
  });

  it("releases the replay address of a dropped timeline", () => {
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    for (let i = 0; i < 21; i++) recordAudioTimeline({ replayAudioUrl: `blob:${i}` } as StoredTimeline);
    expect(revoke).toHaveBeenCalledWith("blob:0");
    expect(audioTimelineStore.history).toHaveLength(20);
  });

  it.each([
    [4000, 4120, null, "✓ page et serveur concordent"],
    [4000, 4200, null, "✗ mismatch"],
    [4000, 4100, "mistral-batch", "✓ 3 sources concordent"],
  ])("client %i ms, server %i ms, provider %s", (client, server, provider, verdict) => {
    const rec = beginDictationAudit("d", 0, "warm", "voxtral");
    patchDictationAudit(rec.id, {
      outcome: "completed",
      client: { durationMs: client, sha256: "ab" },
      server: { durationMs: server, sha256: "ab" },
      provider: provider ? { provider, durationMs: server } : null,
    });
    expect(auditDurationsMatch(rec)).toBe(verdict !== "✗ mismatch");
    expect(integrityVerdict(rec)).toBe(verdict);
  });

  it("ranks three lanes finishing in 800, 800 and 1,200 ms as 1, 1 and 3, and records the race once", () => {
    const rec = beginDictationAudit("d-race", 0, "warm", "voxtral");
    patchDictationAudit(rec.id, { audioTxEndEpochMs: 1000 });
    for (const [lane, end] of [["realtime", 1800], ["batch", 1800], ["parakeet-batch", 2200]] as const) {
      startDictationTimelineLine("d-race", lane, 1000);
      endDictationTimelineLine("d-race", lane, "ok", end);
    }
    expect(raceRanking(rec)!.map((r) => [r.engine, r.position, r.score])).toEqual([
      ["realtime", 1, 100],
      ["batch", 1, 100],
      ["parakeet-batch", 3, 0],
    ]);
    recordRaceOf(rec, "prod");
    expect(lastSttRace()).toMatchObject({ race_id: "d-race", backend: "prod", participants: 3 });
  });
});

describe("the flow check", () => {
  it("reports a capture that started 30 ms before the warm-up ended, once", () => {
    const reports: string[] = [];
    configureChatPorts({ reportErrorCheckpoint: (c, m) => void reports.push(`${c}: ${m}`) });
    const flow = beginDictationFlow();
    flow.point("trigger", 0);
    flow.point("warm_ready", 100);
    flow.point("capture_start", 70);
    flow.point("keyup", 900);
    flow.close("retraitement rendu (llm)");
    flow.close("again");
    expect(reports).toEqual(["voiceTimingFlow.negative_duration: séquence dictée hors ordre (retraitement rendu (llm)) : warm_ready→capture_start -30 ms"]);
  });

  it.each<[string, Array<[string, number]>, string[]]>([
    ["in order", [["trigger", 0], ["keyup", 500], ["capture_end", 520]], []],
    ["20 ms early, within the slack", [["trigger", 0], ["capture_end", 480], ["keyup", 500]], []],
    ["21 ms early", [["trigger", 0], ["capture_end", 479], ["keyup", 500]], ["keyup→capture_end -21 ms"]],
    ["the two sources points share a place", [["trigger", 0], ["union_done", 600], ["sources_done", 700], ["apply", 800]], []],
    ["the text applied before the sources", [["trigger", 0], ["apply", 600], ["sources_done", 700]], ["sources_done→apply -100 ms"]],
  ])("checks the order of a flow %s", (_label, points, violations) => {
    expect(closedFlow(new Map(points)).violations).toEqual(violations);
  });

  it("gives the points relative to the trigger, in time order, under the catalogue's labels", () => {
    const { points } = closedFlow(
      new Map([
        ["trigger", 1000],
        ["warm_start", 1010],
        ["keyup", 1600],
        ["warm_ready", 1050],
      ]),
    );
    expect(points).toEqual([
      { key: "trigger", label: "trigger", ms: 0 },
      { key: "warm_start", label: "warm_start", ms: 10 },
      { key: "warm_ready", label: "1er sample micro", ms: 50 },
      { key: "keyup", label: "keyup (fin d’intention)", ms: 600 },
    ]);
  });
});
