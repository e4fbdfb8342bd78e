import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  finishStreamReport,
  formatBytes,
  formatSeconds,
  noteMarkdownRender,
  noteStreamDelta,
  registerRenderCachePurge,
  resetStreamReportForTests,
  resetTimingObservatoryForTests,
  setCpuClock,
  startStreamReport,
  timingObservatoryStore,
} from "./index";

let shell: FakeShell;
let cpu = 0;
let perf = 0;
beforeEach(() => {
  resetStreamReportForTests();
  resetTimingObservatoryForTests();
  shell = installFakeShell({ append_park_event: () => null });
  cpu = 0;
  perf = 1000;
  vi.spyOn(performance, "now").mockImplementation(() => perf);
  setCpuClock(() => cpu);
});
afterEach(() => {
  shell.uninstall();
  setCpuClock(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const parked = () => shell.callsOf("append_park_event").map((c) => (c.args as { entry: Record<string, unknown> }).entry);

describe("stream render report", () => {
  it("carries the window's web process memory delta when both readings give it, else null", async () => {
    let resident: number | undefined = 300 * 1_048_576;
    setCpuClock(() => cpu, () => (resident === undefined ? { cpuMs: 5 } : { cpuMs: 5, residentBytes: resident }));
    startStreamReport("conv-1", 1);
    perf += 1000;
    resident = 342 * 1_048_576;
    const grown = (await finishStreamReport({ outcome: "ok" }))!;
    expect(grown.rssDeltaMb).toBe(42);
    expect(grown.note).toContain("RSS +42 Mo");
    startStreamReport("conv-1", 2);
    resident = undefined;
    expect((await finishStreamReport({ outcome: "ok" }))!.rssDeltaMb).toBeNull();
  });

  it("counts a reply and gives the observatory its steps and note, then purges the message's caches", async () => {
    const purged: number[] = [];
    registerRenderCachePurge((id) => purged.push(id));
    startStreamReport("conv-1", 7);
    noteStreamDelta("Bonjour ");
    noteStreamDelta("à toi");
    noteMarkdownRender(2.25);
    noteMarkdownRender(5);
    perf += 2500;
    cpu += 1200;
    const record = (await finishStreamReport({ outcome: "ok", finalChars: 13, msgId: 7 }))!;
    expect(record).toMatchObject({ outcome: "ok", wallMs: 2500, cpuMs: 1200, deltas: 2, bytes: 14, renders: 2, parseMsTotal: 7.25, parseMsMax: 5, rssDeltaMb: null, stallCount250: 0, throttleOn: true });
    expect(record.note).toBe("ok · 2,5 s · - chunks · 0 Ko · 2 Δ · 13 final · 1,2 s CPU · 2 rendus · parse 0,0 s · fix ON");
    const run = timingObservatoryStore.runs.at(-1)!;
    expect(run).toMatchObject({ scope: "stream_render", label: "Rendu stream", note: record.note, cpuMs: 1200 });
    expect(run.marks).toEqual([
      { key: "stream_open", label: "Ouverture du tour", ms: 0 },
      { key: "parse_markdown", label: "parse markdown (cumul, 2 rendus)", ms: 7.3 },
      { key: "parse_markdown_max", label: "parse markdown (pire rendu)", ms: 5 },
      { key: "checkpoint_save", label: "checkpoint save (stringify, cumul)", ms: 0 },
      { key: "checkpoint_ipc", label: "checkpoint save (IPC disque, cumul, attente)", ms: 0 },
      { key: "stream_done", label: "Fin du tour · ok", ms: 2500 },
    ]);
    expect(purged).toEqual([7]);
    expect(await finishStreamReport({ outcome: "ok" })).toBeNull();
  });

  it("ends a running report as superseded when the next one starts", async () => {
    startStreamReport("conv-1");
    startStreamReport("conv-2");
    await vi.waitFor(() => expect(timingObservatoryStore.runs).toHaveLength(1));
    expect(timingObservatoryStore.runs.map((r) => r.marks.at(-1)!.label)).toEqual(["Fin du tour · superseded"]);
  });

  it("records a turn that burnt more than a minute of CPU, and drops an impossible reading", async () => {
    vi.stubGlobal("navigator", { hardwareConcurrency: 8 });
    startStreamReport("conv-1", 3);
    perf += 30_000;
    cpu += 70_000;
    expect((await finishStreamReport({ outcome: "ok", finalChars: 10 }))!.cpuMs).toBe(70_000);
    await Promise.resolve();
    expect(parked().find((e) => e.event === "stream_cpu_high")).toMatchObject({ conv_id: "conv-1", msg_id: 3, wall_ms: 30_000, cpu_ms: 70_000, threshold_ms: 60_000 });

    // 70 s of CPU in a 5 s stream on 8 processors is above the (5000 + 1) × 8 bound.
    startStreamReport("conv-1", 4);
    perf += 5000;
    cpu += 70_000;
    const dropped = (await finishStreamReport({ outcome: "error" }))!;
    expect(dropped.cpuMs).toBeNull();
    expect(dropped.note).toContain("— s CPU");
    expect(parked().filter((e) => e.event === "stream_cpu_high")).toHaveLength(1);
  });

  it.each([
    [0, "-"],
    [40, "0,0"],
    [1250, "1,3"],
    [9949, "9,9"],
    [12_345_000, "12\u202f345"],
    [null, "—"],
  ])("shows %s ms as %s seconds", (ms, text) => {
    expect(formatSeconds(ms)).toBe(text);
  });

  it.each([
    [0, "-"],
    [2048, "2 Ko"],
    [1024 * 1024 * 1.25, "1,3 Mo"],
    [1024 * 1024 * 42.4, "42 Mo"],
  ])("shows %s bytes as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});
