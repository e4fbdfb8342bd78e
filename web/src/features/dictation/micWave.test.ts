import { describe, expect, it } from "vitest";
import { amplitudeToHeight, bandLevels, easeHeight, historyStepMs, waveSettings, WAVE_FLOOR_PX, WAVE_TOP_PX } from "./micWave";

const s = waveSettings({});

describe("the waveform", () => {
  it.each([
    ["at the gate", 0.004, WAVE_FLOOR_PX],
    ["at the ceiling", 10 ** (-30 / 20), WAVE_TOP_PX],
    ["above full scale", 3, WAVE_TOP_PX],
    ["below the range", 10 ** (-50 / 20), WAVE_FLOOR_PX],
  ])("height %s", (_n, a, h) => expect(amplitudeToHeight(a, s)).toBeCloseTo(h, 6));
  it("clamps its settings", () => {
    expect(waveSettings({ mic_wave_bars: 99, mic_wave_gamma: 9, mic_wave_window_ms: 10 })).toMatchObject({ bars: 24, gamma: 2, windowMs: 1000 });
    expect(historyStepMs({ ...s, windowMs: 1000, bars: 24 })).toBe(42);
  });
  it("reads five bands at most from the analyser", () => {
    const bytes = new Uint8Array(128).fill(255);
    expect(bandLevels(bytes, 48000, 256, 24)).toEqual([1, 1, 1, 1, 1]);
    expect(bandLevels(bytes, 48000, 256, 5)).toHaveLength(3);
  });
  it("rises faster than it falls", () => {
    expect(easeHeight(0, 10, 50) - 0).toBeGreaterThan(10 - easeHeight(10, 0, 50));
    expect(easeHeight(0, 10, 500)).toBeCloseTo(easeHeight(0, 10, 100), 9);
  });
});
