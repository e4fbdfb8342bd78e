import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { REGISTRY_BY_KEY } from "$lib/tuning";
import { MIC_PRESET_KEY, MIC_PRESET_SLOTS_KEY, MIC_TUNING, composerMicGeometry, micIconPreset, micWorkshopLabel, resolveMicGeometry, selectedMicPreset } from "./micIcon";

describe("microphone icon presets", () => {
  let local: MemoryStorage;
  beforeEach(() => {
    local = new MemoryStorage();
    vi.stubGlobal("localStorage", local);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("fills the custom preset from the tuning keys, clamped, rounded, defaulted", () => {
    const cases: Array<[cfg: Record<string, unknown>, field: keyof typeof MIC_TUNING, expected: number]> = [
      [{}, "sizePx", 20],
      [{ compose_mic_size_px: 33.6 }, "sizePx", 34],
      [{ compose_mic_size_px: 99 }, "sizePx", 40],
      [{ compose_mic_size_px: "big" }, "sizePx", 20],
      [{ compose_mic_stroke_capsule_px: 0.1 }, "strokeCapsulePx", 0.8],
      [{ compose_mic_arc_gap_vb: Number.NaN }, "arcGapVb", 3.2],
      [{ compose_mic_capsule_len_vb: 14 }, "capsuleLenVb", 13],
      [{ compose_mic_foot_len_vb: 4.5 }, "footLenVb", 4.5],
    ];
    for (const [cfg, field, expected] of cases) expect(composerMicGeometry(cfg as never)[field], JSON.stringify(cfg)).toBe(expected);
  });

  it("keeps a built-in preset's own numbers and takes only its empty ones from the tuning", () => {
    const p3 = resolveMicGeometry(micIconPreset(3), { compose_mic_size_px: 25 });
    expect([p3.sizePx, p3.strokeCapsulePx, p3.strokeFootPx, p3.strokeArcPx, p3.arcGapVb]).toEqual([25, 1.6, 1.4, 0.8, 2]);
    expect(micIconPreset(9).strokeVb).toBe(true);
    expect(micIconPreset(0).sizePx).toBe(15);
  });

  it("reads an unknown preset as preset 1, and a saved slot only when all its numbers are finite", () => {
    for (const n of [-1, 10, 2.5, Number.NaN]) expect(micIconPreset(n).label).toBe("P1");
    const full = { sizePx: 22, strokeCapsulePx: 1, strokeArcPx: 1, strokeFootPx: 1, arcGapVb: 2, arcExtVb: 1, footHVb: 3, footLenVb: 6, capsuleLenVb: 9 };
    local.setItem(MIC_PRESET_SLOTS_KEY, JSON.stringify({ 2: full, 3: { ...full, footHVb: null }, 8: full }));
    expect(micIconPreset(2)).toMatchObject({ label: "P2", sizePx: 22, capsuleLenVb: 9, strokeVb: false });
    expect(micIconPreset(3).strokeCapsulePx).toBe(1.6);
    expect(micIconPreset(8).sizePx).toBeNull();
    local.setItem(MIC_PRESET_SLOTS_KEY, "{broken");
    expect(micIconPreset(2).sizePx).toBe(20);
  });

  it("shows the selected preset's label only with the workshop switch on", () => {
    for (const [stored, n] of [[null, 1], ["7", 7], ["12", 1], ["x", 1], ["", 1]] as const) {
      if (stored === null) local.removeItem(MIC_PRESET_KEY);
      else local.setItem(MIC_PRESET_KEY, stored);
      expect(selectedMicPreset(), String(stored)).toBe(n);
    }
    local.setItem(MIC_PRESET_KEY, "0");
    expect(micWorkshopLabel({ compose_mic_workshop: 1 })).toBe("mic:P0");
    expect(micWorkshopLabel({ compose_mic_workshop: 0 })).toBeNull();
  });

  it("gives the registry the defaults and ranges the icon clamps to", () => {
    for (const t of Object.values(MIC_TUNING)) expect(REGISTRY_BY_KEY.get(t.key), t.key).toMatchObject({ default: t.def, min: t.min, max: t.max });
    expect(REGISTRY_BY_KEY.get("compose_transition_mic_out_ms")?.default).toBe(160);
  });
});
