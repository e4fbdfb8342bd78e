// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetSettingsForTests, settings } from "$lib/settings";
import { CSS_CONFIG_KEY, resetPerfTogglesForTests } from "$lib/tuning";
import {
  allowStallEvent,
  installMainThreadStallDetector,
  resetStallDetectorForTests,
  stallCount,
  stallDurationMs,
  STALL_SAMPLE_DELAY_MS,
} from "./stallDetector.ts";

// A page whose clock, timers and frames the test drives: `late` ms of blocked main thread are
// added before the next timer or frame callback runs.
function simulatedPage() {
  let clock = 0;
  const timers: Array<() => void> = [];
  const frames: Array<() => void> = [];
  const events: Array<Record<string, unknown>> = [];
  return {
    events,
    timers,
    frames,
    env: {
      longTasksObserved: () => false,
      now: () => clock,
      raf: (cb: () => void) => void frames.push(cb),
      setTimer: (cb: () => void, ms: number) => void timers.push(() => ((clock += ms), cb())),
      record: (event: string, detail: Record<string, unknown>) => void events.push({ event, ...detail }),
    },
    /** One probe: its timer (or first frame), then the measuring frame, each `late` ms late. */
    probe(timerLate = 0, frameLate = 0) {
      const first = timers.shift() ?? frames.shift();
      clock += timerLate;
      first!();
      clock += 16 + frameLate;
      frames.shift()!();
    },
  };
}

let visibility: DocumentVisibilityState = "visible";

describe("main-thread stall detector", () => {
  beforeEach(() => {
    resetSettingsForTests();
    resetPerfTogglesForTests();
    resetStallDetectorForTests();
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  });
  afterEach(() => {
    resetStallDetectorForTests();
    vi.restoreAllMocks();
  });

  it.each([
    [199, 0],
    [199.4, 0],
    [199.6, 200],
    [200, 200],
    [1234.4, 1234],
    [Number.NaN, 0],
  ])("counts a delay of %s ms as %s", (ms, dur) => {
    expect(stallDurationMs(ms)).toBe(dur);
  });

  it("records one park event for a late event loop, and nothing for an on-time one", () => {
    const page = simulatedPage();
    installMainThreadStallDetector(page.env);
    page.probe(0, 0);
    page.probe(0, 0);
    expect(page.events).toEqual([]);
    // The sampled timer fired 450 ms late: a stall of 450 ms.
    page.probe(450, 0);
    // A frame that took 260 ms after an on-time timer.
    page.probe(0, 244);
    expect(page.events).toEqual([
      { event: "mainthread_stall", dur_ms: 450, method: "raf-sampled" },
      { event: "mainthread_stall", dur_ms: 260, method: "raf-sampled" },
    ]);
    expect(stallCount()).toBe(2);
    expect(page.timers).toHaveLength(1);
    expect(STALL_SAMPLE_DELAY_MS).toBe(250);
  });

  it("probes on every frame without sampling", () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ perf_stall_probe_sampled: 0 }));
    const page = simulatedPage();
    installMainThreadStallDetector(page.env);
    expect(page.timers).toHaveLength(0);
    page.probe(300, 0);
    expect(page.events).toEqual([{ event: "mainthread_stall", dur_ms: 300, method: "raf-sampled" }]);
  });

  it("skips the first measurement after a visibility change, and records nothing while hidden", () => {
    const page = simulatedPage();
    installMainThreadStallDetector(page.env);
    document.dispatchEvent(new Event("visibilitychange"));
    page.probe(800, 0);
    expect(page.events).toEqual([]);
    visibility = "hidden";
    page.probe(800, 0);
    expect(page.events).toEqual([]);
    visibility = "visible";
    page.probe(800, 0);
    expect(page.events).toHaveLength(1);
  });

  it("keeps at most 20 events a minute, and records again once the window restarts", () => {
    expect(Array.from({ length: 21 }, (_, i) => allowStallEvent(1000 + i))).toEqual([...Array(20).fill(true), false]);
    expect(allowStallEvent(61_000)).toBe(false);
    expect(allowStallEvent(61_001)).toBe(true);
  });

  it("stays off where long tasks are observed, without timers or frames, and when already running", () => {
    const observed = simulatedPage();
    installMainThreadStallDetector({ ...observed.env, longTasksObserved: () => true });
    expect(observed.timers.length + observed.frames.length).toBe(0);

    vi.stubGlobal("requestAnimationFrame", undefined);
    installMainThreadStallDetector({ longTasksObserved: () => false });
    vi.unstubAllGlobals();

    const page = simulatedPage();
    installMainThreadStallDetector(page.env);
    installMainThreadStallDetector(page.env);
    expect(page.timers).toHaveLength(1);
  });
});
