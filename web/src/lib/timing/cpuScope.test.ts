// CPU scopes read the back end's snapshots and keep only the differences that can be measures.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  cpuReadingOf,
  finishCpuMeasures,
  finishCpuScope,
  installBackendCpuClock,
  resetCpuScopesForTests,
  setCpuClock,
  startCpuScope,
  sumCpuMeasures,
  type CpuMeasure,
} from "./index";

let perf = 0;
let process: unknown = 0;
let webview: unknown = null;
beforeEach(() => {
  resetCpuScopesForTests();
  perf = 1000;
  process = { cpuMs: 0, cycles: 0 };
  webview = null;
  vi.spyOn(performance, "now").mockImplementation(() => perf);
  vi.stubGlobal("navigator", { hardwareConcurrency: 2 });
  setCpuClock(
    () => process,
    () => webview,
  );
});
afterEach(() => {
  setCpuClock(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("snapshot answers", () => {
  it.each([
    [12.5, { cpuMs: 12.5 }],
    [0, { cpuMs: 0 }],
    [{ cpuMs: 40, cycles: 9e9 }, { cpuMs: 40, cycles: 9e9 }],
    [{ cpuMs: 40, cycles: Number.NaN }, { cpuMs: 40 }],
    [{ cpuMs: 40, cycles: "9" }, { cpuMs: 40 }],
    [-1, undefined],
    [Number.POSITIVE_INFINITY, undefined],
    [{ cpuMs: -3, cycles: 1 }, undefined],
    [{ cycles: 1 }, undefined],
    ["12", undefined],
    [null, undefined],
  ])("%j reads as %j", (answer, reading) => {
    expect(cpuReadingOf(answer)).toEqual(reading);
  });
});

describe("scoped process CPU", () => {
  it("gives the difference of two snapshots, and nothing to an older measure of a scope started again", async () => {
    const first = startCpuScope("turn");
    process = { cpuMs: 30, cycles: 30e6 };
    const second = startCpuScope("turn");
    const other = startCpuScope("startup");
    process = { cpuMs: 100, cycles: 100e6 };
    perf += 500;
    expect(await finishCpuScope(first)).toBeUndefined();
    expect(await finishCpuScope(second)).toBe(70);
    // Another scope's measure is untouched by the restart.
    expect(await finishCpuScope(other)).toBe(70);
  });

  it("stays void for an older measure even after the newer one of its scope ended", async () => {
    const old = startCpuScope("turn");
    const newer = startCpuScope("turn");
    await finishCpuScope(newer);
    const third = startCpuScope("turn");
    process = { cpuMs: 5, cycles: 5e6 };
    perf += 100;
    expect(await finishCpuScope(old)).toBeUndefined();
    expect(await finishCpuScope(third)).toBe(5);
  });

  it.each([
    ["a zero difference while the finer clock moved", { cpuMs: 10, cycles: 0 }, { cpuMs: 10, cycles: 10 }, 0, undefined],
    ["a zero difference while the finer clock stood still", { cpuMs: 10, cycles: 0 }, { cpuMs: 10, cycles: 0 }, 0, 0],
    ["more than every processor for the whole wait", { cpuMs: 10, cycles: 0 }, { cpuMs: 2013, cycles: 1 }, 1000, undefined],
    ["every processor for the whole wait", { cpuMs: 10, cycles: 0 }, { cpuMs: 2012, cycles: 1 }, 1000, 2002],
    ["a clock that went back", { cpuMs: 10, cycles: 0 }, { cpuMs: 5, cycles: 1 }, 10, undefined],
    ["an end reading that is no number", { cpuMs: 10, cycles: 0 }, "later", 10, undefined],
  ])("%s", async (_name, start, end, elapsed, expected) => {
    process = start;
    const scope = startCpuScope("flow");
    process = end;
    perf += elapsed;
    expect(await finishCpuScope(scope)).toBe(expected);
  });

  it("answers nothing when no clock is installed or the clock fails", async () => {
    setCpuClock(null);
    expect(await finishCpuScope(startCpuScope("flow"))).toBeUndefined();
    setCpuClock(() => {
      throw new Error("gone");
    });
    expect(await finishCpuScope(startCpuScope("flow"))).toBeUndefined();
    expect(await finishCpuScope(null)).toBeUndefined();
  });

  it("adds the web view's cumulative CPU of the same execution under its own leaf", async () => {
    webview = 1000;
    const scope = startCpuScope("turn");
    process = { cpuMs: 20, cycles: 20e6 };
    webview = 1250;
    perf += 400;
    const measures = await finishCpuMeasures(scope);
    expect(scope.executionId).toMatch(/^scope:turn:[0-9a-f-]{36}$/);
    expect(measures).toEqual([
      { executionId: scope.executionId, cpuMs: 20, leafIds: [scope.executionId] },
      { executionId: `${scope.executionId}:webview`, cpuMs: 250, leafIds: [`webview-cumulative:${scope.executionId}`] },
    ]);
    expect(sumCpuMeasures(measures)).toEqual({ sumCpuMs: 270, cpuCount: 2, duplicateLeafIds: [] });
  });
});

describe("summing measures", () => {
  const m = (executionId: string, cpuMs: number | undefined, ...leafIds: string[]): CpuMeasure => ({ executionId, cpuMs, leafIds });

  it("counts each execution once, skips measures without a figure, and reports shared leaves sorted", () => {
    expect(
      sumCpuMeasures([
        m("a", 10, "leaf-a"),
        m("a", 99, "leaf-x"),
        m("b", undefined, "leaf-b"),
        m("c", -4, "leaf-c"),
        m("d", 5, "leaf-z", "leaf-a"),
        m("e", 7, "leaf-e", "leaf-a"),
        m("f", 2, "leaf-f"),
      ]),
    ).toEqual({ sumCpuMs: 12, cpuCount: 2, duplicateLeafIds: ["leaf-a"] });
    expect(sumCpuMeasures([])).toEqual({ sumCpuMs: 0, cpuCount: 0, duplicateLeafIds: [] });
  });
});

describe("the back end's clocks", () => {
  let shell: FakeShell;
  afterEach(() => shell.uninstall());

  it("measures with the two snapshot commands, the web view's null counting as no reading", async () => {
    let cpu = 100;
    shell = installFakeShell({
      timing_process_cpu_snapshot: () => ({ cpuMs: cpu, cycles: cpu * 1e6 }),
      timing_webview_cpu_snapshot: () => null,
    });
    installBackendCpuClock();
    const scope = startCpuScope("flow");
    cpu = 160;
    perf += 100;
    expect(await finishCpuScope(scope)).toBe(60);
    expect(shell.callsOf("timing_process_cpu_snapshot")).toHaveLength(2);
    expect(shell.callsOf("timing_webview_cpu_snapshot")).toHaveLength(2);
  });

  it("leaves scopes unmeasured when the commands fail", async () => {
    shell = installFakeShell({});
    installBackendCpuClock();
    expect(await finishCpuScope(startCpuScope("flow"))).toBeUndefined();
  });
});
