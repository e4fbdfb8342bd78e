// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetSettingsForTests, settings } from "$lib/settings";
import { CSS_CONFIG_KEY, resetPerfTogglesForTests } from "$lib/tuning";
import {
  currentWakeConditions,
  idleBudgetOn,
  registerWakeCondition,
  registerWakeFamily,
  resetWakeFamiliesForTests,
  runWakeTick,
  stopWakeInterval,
  unregisterWakeFamily,
  wakeIntervalRunning,
  wakePeriod,
  type WakeConditions,
} from "./wakeFamilies.ts";

const base: WakeConditions = {
  budgetOn: true,
  hidden: false,
  busy: false,
  micOwned: false,
  micCapturing: false,
  chronoActive: false,
  observatoryWatched: false,
};

let visibility: DocumentVisibilityState = "visible";
const setBudget = (on: boolean) => settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ perf_idle_budget: on ? 1 : 0 }));

describe("wake periods", () => {
  it.each<[string, Partial<WakeConditions>, number | "paused" | null]>([
    ["webview_heartbeat", {}, 5000],
    ["conv_save_watchdog", { hidden: true }, 5000],
    ["mic_keepalive", {}, "paused"],
    ["mic_keepalive", { micOwned: true }, 20000],
    ["mic_keepalive", { micOwned: true, micCapturing: true }, 5000],
    ["mic_keepalive", { micCapturing: true }, "paused"],
    ["process_observatory", {}, 60000],
    ["process_observatory", { busy: true }, 15000],
    ["process_observatory", { observatoryWatched: true }, 15000],
    ["process_observatory", { observatoryWatched: true, hidden: true }, "paused"],
    ["session_chrono", {}, "paused"],
    ["session_chrono", { chronoActive: true }, 60000],
    ["session_chrono", { chronoActive: true, busy: true }, 15000],
    ["session_chrono", { chronoActive: true, busy: true, hidden: true }, "paused"],
    ["deep_sleep", {}, 30000],
    ["deep_sleep", { hidden: true }, "paused"],
    ["some_other_family", { hidden: true }, null],
  ])("with the budget on, %s under %j runs every %s", (family, conditions, period) => {
    expect(wakePeriod(family, { ...base, ...conditions })).toBe(period);
  });

  it.each<[string, number | null]>([
    ["webview_heartbeat", 5000],
    ["conv_save_watchdog", 5000],
    ["mic_keepalive", 5000],
    ["process_observatory", 15000],
    ["session_chrono", 15000],
    ["deep_sleep", 30000],
    ["some_other_family", null],
  ])("with the budget off, %s keeps its fixed period %s whatever the conditions", (family, period) => {
    const off = { ...base, budgetOn: false };
    expect(wakePeriod(family, off)).toBe(period);
    expect(wakePeriod(family, { ...off, hidden: true, micOwned: false, chronoActive: false })).toBe(period);
  });
});

describe("wake families", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetSettingsForTests();
    resetPerfTogglesForTests();
    resetWakeFamiliesForTests();
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  });
  afterEach(() => {
    resetWakeFamiliesForTests();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("reads the budget as on unless the setting turns it off", () => {
    expect(idleBudgetOn()).toBe(true);
    setBudget(false);
    expect(idleBudgetOn()).toBe(false);
    settings.setItem(CSS_CONFIG_KEY, "{not json");
    expect(idleBudgetOn()).toBe(true);
  });

  it("counts a condition only when its predicate answers exactly true", () => {
    registerWakeCondition("busy", () => 1 as unknown as boolean);
    registerWakeCondition("micOwned", () => {
      throw new Error("gone");
    });
    registerWakeCondition("chronoActive", () => true);
    visibility = "hidden";
    expect(currentWakeConditions()).toEqual({ ...base, hidden: true, chronoActive: true });
  });

  it("runs the families in registration order, and a throwing one does not stop the others", () => {
    const ran: string[] = [];
    registerWakeFamily("a", () => ran.push("a"));
    registerWakeFamily("b", () => {
      throw new Error("boom");
    });
    registerWakeFamily("c", () => Promise.reject(new Error("late boom")));
    registerWakeFamily("d", () => ran.push("d"));
    // Replacing a family keeps its place.
    registerWakeFamily("a", () => ran.push("a2"));
    expect(runWakeTick(1000)).toEqual(["a", "b", "c", "d"]);
    expect(ran).toEqual(["a2", "d"]);
  });

  it("ticks every 5 s on its own interval until the last family leaves, and never again once stopped", async () => {
    const run = vi.fn();
    registerWakeFamily("x", run);
    expect(wakeIntervalRunning()).toBe(true);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(run).toHaveBeenCalledTimes(3);
    unregisterWakeFamily("x");
    expect(wakeIntervalRunning()).toBe(false);

    stopWakeInterval();
    registerWakeFamily("x", run);
    expect(wakeIntervalRunning()).toBe(false);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(run).toHaveBeenCalledTimes(3);
    // The visibility listener still ticks.
    document.dispatchEvent(new Event("visibilitychange"));
    expect(run).toHaveBeenCalledTimes(4);
  });

  it("never runs the microphone keep-alive with the budget on and no microphone; every 5 s with it off", () => {
    const keepalive = vi.fn();
    registerWakeCondition("micOwned", () => false);
    registerWakeFamily("mic_keepalive", keepalive);
    for (let t = 0; t <= 60_000; t += 5000) runWakeTick(t);
    expect(keepalive).not.toHaveBeenCalled();
    setBudget(false);
    for (let t = 65_000; t <= 80_000; t += 5000) runWakeTick(t);
    expect(keepalive).toHaveBeenCalledTimes(4);
  });

  it("runs the deep sleep at most every 30 s while visible and never while hidden", () => {
    const sweeps: number[] = [];
    registerWakeFamily("deep_sleep", () => sweeps.push(Date.now()));
    const ticks = (from: number, to: number) => {
      const ran: number[] = [];
      for (let t = from; t <= to; t += 5000) if (runWakeTick(t).includes("deep_sleep")) ran.push(t);
      return ran;
    };
    expect(ticks(0, 60_000)).toEqual([0, 30_000, 60_000]);
    visibility = "hidden";
    expect(ticks(65_000, 120_000)).toEqual([]);
    // Visible again: a full period counted from the last paused tick (120 s).
    visibility = "visible";
    expect(ticks(125_000, 160_000)).toEqual([150_000]);
  });

  it("runs a tick on every visibility change", () => {
    const run = vi.fn();
    registerWakeFamily("every_tick", run);
    document.dispatchEvent(new Event("visibilitychange"));
    document.dispatchEvent(new Event("visibilitychange"));
    expect(run).toHaveBeenCalledTimes(2);
  });
});
