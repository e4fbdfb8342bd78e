import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "$lib/bridge";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { CSS_CONFIG_KEY, resetPerfTogglesForTests } from "$lib/tuning";
import { resetSettingsForTests, settings } from "$lib/settings";
import {
  flushSpansOnUnload,
  installIpcSpanRecorder,
  ipcCallCounts,
  ipcSpanSnapshot,
  onSpanEscalation,
  recordIpcSpan,
  resetIpcSpanRecorderForTests,
  type SpanEscalation,
} from "./index";

let shell: FakeShell;
const g = globalThis as unknown as Window;
const batches = () => shell.callsOf("timing_persist_spans").map((c) => (c.args as { args: { spans: Array<{ name: string; dur_ms: number }> } }).args.spans);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_800_000_000_000);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  resetIpcSpanRecorderForTests();
  resetSettingsForTests();
  resetPerfTogglesForTests();
  shell = installFakeShell({ timing_persist_spans: () => null, timing_persist_span: () => null, timing_flush_spans: () => null });
});
afterEach(() => {
  shell.uninstall();
  resetIpcSpanRecorderForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("installation", () => {
  it("replays the well-formed queued measurements, empties the queue and publishes the recorder", () => {
    g.__keIpcSpanQueue = [["conv_load_one", 4, 100], ["plugin:store|get", 2, 101], ["broken", 1] as never, "x" as never, ["conv_load_one", 6, 102]];
    installIpcSpanRecorder();
    expect(g.__keIpcSpanQueue).toEqual([]);
    expect(typeof g.__keIpcSpan).toBe("function");
    expect(ipcSpanSnapshot()).toEqual([
      { name: "conv_load_one", family: "ipc_cmd", durs: [4, 6], lastAt: 102, count: 2 },
      { name: "plugin:store|get", family: "ipc_plugin", durs: [2], lastAt: 101, count: 1 },
    ]);
  });

  it("takes every later bridge call directly", async () => {
    installIpcSpanRecorder();
    installIpcSpanRecorder();
    shell.on("conv_list", () => []);
    await invoke("conv_list");
    expect(g.__keIpcSpanQueue).toEqual([]);
    expect(ipcSpanSnapshot().map((e) => [e.name, e.count])).toEqual([["conv_list", 1]]);
    expect(ipcCallCounts().conv_list).toEqual({ issued: 1, resolved: 1, inFlight: 0, maxInFlight: 1 });
  });
});

describe("escalation and persistence", () => {
  it.each([
    { name: "plugin:fs|read_file", dur: 25, escalates: true, persisted: false },
    { name: "plugin:fs|read_file", dur: 20, escalates: false, persisted: false },
    { name: "plugin:fs|read_file", dur: 1200, escalates: true, persisted: true },
    { name: "conv_save", dur: 10, escalates: false, persisted: false },
    { name: "conv_save", dur: 10.5, escalates: true, persisted: false },
    { name: "conv_save", dur: 1000, escalates: true, persisted: true },
    { name: "timing_persist_spans", dur: 5000, escalates: true, persisted: false },
  ])("$name for $dur ms: escalates $escalates, persisted $persisted", async ({ name, dur, escalates, persisted }) => {
    installIpcSpanRecorder();
    const seen: SpanEscalation[] = [];
    onSpanEscalation((s) => seen.push(s));
    recordIpcSpan(name, dur, 5);
    expect(seen.length > 0).toBe(escalates);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(batches().flat().some((s) => s.name === name)).toBe(persisted);
  });

  it("sends 60 quick slow calls in one batch and drops the next ones of the same minute", async () => {
    installIpcSpanRecorder();
    for (let i = 0; i < 120; i++) recordIpcSpan(`slow_${i}`, 1500, Date.now());
    await vi.advanceTimersByTimeAsync(0);
    expect(batches().map((b) => b.length)).toEqual([60]);
    expect(batches()[0]![59]!.name).toBe("slow_59");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(batches()).toHaveLength(1);
    // A new window after the minute.
    await vi.advanceTimersByTimeAsync(31_000);
    recordIpcSpan("later", 1500, Date.now());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(batches().map((b) => b.map((s) => s.name))).toEqual([expect.any(Array), ["later"]]);
  });

  it("keeps the last 60 spans of a failed batch and what came during the send, and tries again", async () => {
    installIpcSpanRecorder();
    let release!: () => void;
    shell.on("timing_persist_spans", () => new Promise((_, reject) => (release = () => reject("store busy"))));
    for (let i = 0; i < 50; i++) recordIpcSpan(`a${i}`, 1500, Date.now());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(batches()).toHaveLength(1);
    for (let i = 0; i < 10; i++) recordIpcSpan(`b${i}`, 1500, Date.now());
    release();
    shell.on("timing_persist_spans", () => null);
    await vi.advanceTimersByTimeAsync(0);
    expect(console.warn).toHaveBeenCalledWith("[ipcSeam] persist tier-3 batch failed:", "store busy");
    await vi.advanceTimersByTimeAsync(10_000);
    const retried = batches()[1]!.map((s) => s.name);
    expect(retried).toHaveLength(60);
    expect(retried[0]).toBe("a0");
    expect(retried.at(-1)).toBe("b9");
  });

  it("cuts a failed batch of 50 plus 20 newer spans to the last 60", async () => {
    installIpcSpanRecorder();
    let release!: () => void;
    shell.on("timing_persist_spans", () => new Promise((_, reject) => (release = () => reject("no"))));
    for (let i = 0; i < 50; i++) recordIpcSpan(`a${i}`, 1500, Date.now());
    await vi.advanceTimersByTimeAsync(10_000);
    // The window allows 10 more this minute; the next minute brings 10 again.
    for (let i = 0; i < 10; i++) recordIpcSpan(`b${i}`, 1500, Date.now());
    await vi.advanceTimersByTimeAsync(61_000);
    for (let i = 0; i < 10; i++) recordIpcSpan(`c${i}`, 1500, Date.now());
    release();
    shell.on("timing_persist_spans", () => null);
    await vi.advanceTimersByTimeAsync(10_000);
    const retried = batches()[1]!.map((s) => s.name);
    expect(retried).toHaveLength(60);
    expect(retried[0]).toBe("a10");
    expect(retried.at(-1)).toBe("c9");
  });

  it("with the batch switch off sends each span alone with the 12 most recent aggregates", async () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ perf_timing_persist_batch: 0 }));
    resetPerfTogglesForTests();
    installIpcSpanRecorder();
    for (let i = 0; i < 15; i++) recordIpcSpan(`quick_${i}`, 1, 1000 + i);
    recordIpcSpan("conv_save", 1100, 2000);
    await vi.advanceTimersByTimeAsync(0);
    const [call] = shell.callsOf("timing_persist_span");
    const args = (call!.args as { args: { at_ms: number; name: string; family: string; dur_ms: number; conv_id: null; children_json: string } }).args;
    expect(args).toMatchObject({ at_ms: 2000, name: "conv_save", family: "ipc_cmd", dur_ms: 1100, conv_id: null });
    const children = JSON.parse(args.children_json) as Array<{ name: string }>;
    expect(children).toHaveLength(12);
    expect(children.slice(0, 2).map((c) => c.name)).toEqual(["conv_save", "quick_14"]);
    expect(batches()).toHaveLength(0);
  });

  it("sends the pending batch before the back end's flush when the page goes away", async () => {
    installIpcSpanRecorder();
    recordIpcSpan("conv_save", 1500, Date.now());
    await flushSpansOnUnload();
    expect(shell.calls.map((c) => c.cmd).filter((c) => c.startsWith("timing_"))).toEqual(["timing_persist_spans", "timing_flush_spans"]);
    shell.on("timing_flush_spans", () => {
      throw "gone";
    });
    await expect(flushSpansOnUnload()).resolves.toBeUndefined();
  });
});

describe("aggregates", () => {
  it("give the last 8 durations oldest first after 10 spans", () => {
    for (let i = 1; i <= 10; i++) recordIpcSpan("conv_list", i, i);
    expect(ipcSpanSnapshot()).toEqual([{ name: "conv_list", family: "ipc_cmd", durs: [3, 4, 5, 6, 7, 8, 9, 10], lastAt: 10, count: 10 }]);
  });
});
