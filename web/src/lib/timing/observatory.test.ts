import { beforeEach, describe, expect, it } from "vitest";
import { DICTATION_EXTRA_STREAMING_DELAYS_MS, dictationFlowPoints, extraRealtimeVoiceName } from "./dictationFlow";
import {
  OBSERVATORY_RUNS_MAX,
  resetTimingObservatoryForTests,
  shouldEscalateSpan,
  timingObservatoryPush,
  timingObservatoryStore,
} from "./index";

beforeEach(() => resetTimingObservatoryForTests());

describe("shouldEscalateSpan", () => {
  it.each([
    ["ipc_cmd", 999.9, false],
    ["ipc_cmd", 1000, true],
    ["ipc_plugin", 1000, true],
    ["spawn", 1999, false],
    ["spawn", 2000, true],
    ["http", 9999, false],
    ["http", 10000, true],
    ["tool", 29999, false],
    ["tool", 30000, true],
    ["unknown", 1e9, false],
    ["toString", 1e9, false],
    ["ipc_cmd", Number.NaN, false],
  ])("%s for %s ms: %s", (family, dur_ms, expected) => {
    expect(shouldEscalateSpan({ name: "x", family, dur_ms })).toBe(expected);
  });
});

describe("timingObservatoryPush", () => {
  it("adds a run and counts it under its scope", () => {
    timingObservatoryPush("app_startup", "Démarrage app", [
      { key: "navigation", label: "Navigation webview", ms: 0 },
      { key: "app_mounted", label: "App montée", ms: 84.2 },
      { key: "bad", label: "", ms: Number.NaN },
    ], { cpuMs: 12 });
    timingObservatoryPush("app_startup", "Démarrage app", [{ key: "display_callback", label: "Callback rAF", ms: 100 }]);
    const s = timingObservatoryStore;
    expect(s.runs[0]).toMatchObject({ scope: "app_startup", label: "Démarrage app", wallMs: 84.2, cpuMs: 12 });
    expect(s.runs[0]!.marks.map((m) => m.key)).toEqual(["navigation", "app_mounted"]);
    expect([s.totalByScope.app_startup, s.sumWallMsByScope.app_startup, s.labelByScope.app_startup]).toEqual([2, 184.2, "Démarrage app"]);
    expect(s.longTaskEvents).toEqual([]);
  });

  it("keeps the newest runs only", () => {
    for (let i = 0; i < OBSERVATORY_RUNS_MAX + 5; i++) timingObservatoryPush("s", "S", [{ key: "k", label: "k", ms: i }]);
    expect(timingObservatoryStore.runs).toHaveLength(OBSERVATORY_RUNS_MAX);
    expect(timingObservatoryStore.runs[0]!.wallMs).toBe(5);
    expect(timingObservatoryStore.totalByScope.s).toBe(OBSERVATORY_RUNS_MAX + 5);
  });
});

describe("dictation flow catalogue", () => {
  it("turns a recorded timeline into flow points in time order and reports the one out of order", () => {
    const { points, outOfOrder } = dictationFlowPoints({
      events: [
        { key: "trigger", label: "raccourci", ms: 0 },
        { key: "popup_show", label: "popup affichée", ms: 40 },
        { key: "capture_start", label: "capture", ms: 90 },
      ],
      stages: [
        { id: "warm", endMs: 60 },
        { id: "key", endMs: 1500 },
        { id: "realtime", endMs: 1900, marks: [{ id: "first-delta", ms: 700 }] },
        // The audio's end recorded before the key-up: out of the flow order.
        { id: "capture", endMs: 1400 },
        { id: "sources", endMs: 2000 },
        { id: "union", endMs: 2000 },
        { id: "apply", endMs: 2100 },
        { id: "not-a-stage", endMs: 5 },
        { id: "batch", endMs: null },
      ],
    });
    expect(points.map((p) => [p.key, p.ms])).toEqual([
      ["trigger", 0],
      ["popup_show", 40],
      ["warm_ready", 60],
      ["capture_start", 90],
      ["realtime_first_delta", 700],
      ["capture_end", 1400],
      ["keyup", 1500],
      ["realtime_final", 1900],
      ["sources_done", 2000],
      ["union_done", 2000],
      ["apply", 2100],
    ]);
    expect(points.find((p) => p.key === "keyup")!.label).toBe("keyup (fin d’intention)");
    expect(outOfOrder).toEqual([{ key: "keyup", ms: 1500, after: "capture_end", afterMs: 1400 }]);
  });

  it("names one extra realtime voice per streaming delay", () => {
    expect(DICTATION_EXTRA_STREAMING_DELAYS_MS.map(extraRealtimeVoiceName)).toEqual(["realtime-1200"]);
  });
});
