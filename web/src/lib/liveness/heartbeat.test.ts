// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "$lib/bridge";
import { setHeartbeatCountersProvider } from "$lib/diagnostics";
import { resetSettingsForTests, settings } from "$lib/settings";
import { CSS_CONFIG_KEY, PERF_TOGGLES, resetPerfTogglesForTests } from "$lib/tuning";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { resetHeartbeatForTests, startWebviewHeartbeat, takeRecoveryFlag } from "./heartbeat.ts";
import { registerWakeFamily, resetWakeFamiliesForTests, wakeIntervalRunning } from "./wakeFamilies.ts";

let shell: FakeShell;
let visibility: DocumentVisibilityState = "visible";
const beats = () => shell.callsOf("webview_heartbeat").map((c) => (c.args as { counters: Record<string, unknown> }).counters);

describe("webview heartbeat", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetSettingsForTests();
    resetPerfTogglesForTests();
    resetWakeFamiliesForTests();
    resetHeartbeatForTests();
    setHeartbeatCountersProvider(null);
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    document.body.innerHTML = "<div><p>a</p><p>b</p></div>";
    shell = installFakeShell({ webview_heartbeat: () => 0 });
  });
  afterEach(() => {
    resetHeartbeatForTests();
    resetWakeFamiliesForTests();
    setHeartbeatCountersProvider(null);
    shell.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("beats at once and every 5 s with its counters, counting the DOM on ticks 0, 6, 12", async () => {
    startWebviewHeartbeat(invoke);
    expect(beats()).toHaveLength(1);
    const first = beats()[0]!;
    const nodes = document.getElementsByTagName("*").length;
    expect(first).toMatchObject({ tick: 0, stalls: 0, hidden: false, dom_nodes: nodes, perf_flags: "v40:" + "1".repeat(PERF_TOGGLES.length) });
    // The count repeats until the next measuring tick.
    document.body.insertAdjacentHTML("beforeend", "<span></span><span></span>");
    await vi.advanceTimersByTimeAsync(5000 * 6);
    const all = beats();
    expect(all.map((c) => c.tick)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(all.slice(1, 6).every((c) => c.dom_nodes === nodes)).toBe(true);
    expect(all[6]!.dom_nodes).toBe(nodes + 2);
  });

  it("sends its first beat again as tick 0 until one reaches the back end", async () => {
    let refuse = 2;
    shell.uninstall();
    shell = installFakeShell({
      webview_heartbeat: () => {
        if (refuse-- > 0) throw new TypeError("Failed to fetch");
        return 0;
      },
    });
    startWebviewHeartbeat(invoke);
    await vi.advanceTimersByTimeAsync(5000 * 4);
    // Two lost first beats, then the one that landed, then the page's running count.
    expect(beats().map((c) => c.tick)).toEqual([0, 0, 0, 1, 2]);
  });

  it("fingerprints the toggles in table order", () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ [PERF_TOGGLES[1]!.key]: 0, [PERF_TOGGLES[3]!.key]: "0" }));
    startWebviewHeartbeat(invoke);
    expect(beats()[0]!.perf_flags).toBe("v40:1010" + "1".repeat(PERF_TOGGLES.length - 4));
  });

  it("merges the provider's counters, which may override its own, and survives a throwing provider", async () => {
    setHeartbeatCountersProvider(() => ({ chat_tabs: 3, chat_tab_activity: [{ id: "tab-1" }], hidden: "provider" }));
    startWebviewHeartbeat(invoke);
    expect(beats()[0]).toMatchObject({ tick: 0, chat_tabs: 3, chat_tab_activity: [{ id: "tab-1" }], hidden: "provider" });
    setHeartbeatCountersProvider(() => {
      throw new Error("no tabs");
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(beats()[1]).toMatchObject({ tick: 1, hidden: false });
    expect(beats()[1]).not.toHaveProperty("chat_tabs");
  });

  it("reports the heap when the engine gives one", () => {
    Object.defineProperty(performance, "memory", { value: { usedJSHeapSize: 52_428_800 + 400_000 }, configurable: true });
    try {
      startWebviewHeartbeat(invoke);
      expect(beats()[0]!.js_heap_mb).toBe(50);
    } finally {
      delete (performance as { memory?: unknown }).memory;
    }
  });

  it("beats on every visibility change, saying whether the page is hidden", async () => {
    startWebviewHeartbeat(invoke);
    await vi.advanceTimersByTimeAsync(0);
    visibility = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(beats().map((c) => [c.tick, c.hidden])).toEqual([
      [0, false],
      [1, true],
    ]);
  });

  it("takes over the wake ticks: one per beat, the scheduler's own interval stopped", async () => {
    const run = vi.fn();
    registerWakeFamily("every_tick", run);
    expect(wakeIntervalRunning()).toBe(true);
    startWebviewHeartbeat(invoke);
    expect(wakeIntervalRunning()).toBe(false);
    expect(run).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(run).toHaveBeenCalledTimes(3);
  });

  it("ignores a second start and refused heartbeats", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      shell.on("webview_heartbeat", () => {
        throw "boot ACK event-loop channel refused";
      });
      startWebviewHeartbeat(invoke);
      startWebviewHeartbeat(invoke);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(beats().map((c) => c.tick)).toEqual([0, 1, 2]);
      // A back end without the command: the bridge stops asking, the beats go on quietly.
      shell.on("webview_heartbeat", () => {
        throw "Command webview_heartbeat not found";
      });
      await vi.advanceTimersByTimeAsync(10_000);
      expect(beats().map((c) => c.tick)).toEqual([0, 1, 2, 3]);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it.each<[string, () => unknown, boolean]>([
    ["true", () => true, true],
    ["a truthy non-boolean", () => 1, false],
    ["false", () => false, false],
    ["an error", () => {
      throw "Command webview_take_recovery_flag not found";
    }, false],
  ])("reads the recovery flag: %s gives %s", async (_, answer, expected) => {
    shell.on("webview_take_recovery_flag", answer);
    expect(await takeRecoveryFlag(invoke)).toBe(expected);
  });
});
