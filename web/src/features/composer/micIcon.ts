// The composer's microphone icon: its geometry record, the workshop's ten numbered presets and
// the "custom" one the composer draws, whose empty values come from the icon tuning keys.
import { cfgValue, loadCfg, type TuningConfig } from "$lib/tuning";

const NUMBERS = ["sizePx", "strokeCapsulePx", "strokeArcPx", "strokeFootPx", "arcGapVb", "arcExtVb", "footHVb", "footLenVb", "capsuleLenVb"] as const;
type NumberField = (typeof NUMBERS)[number];

export interface MicIconPreset extends Record<NumberField, number | null> {
  preset: number;
  label: string;
  capsuleFilled: boolean;
  footShort: boolean;
  strokeVb: boolean;
}

export type MicIconGeometry = Omit<MicIconPreset, NumberField> & Record<NumberField, number>;

export const MIC_PRESET_KEY = "zvd_dev_micIconPreset";
export const MIC_PRESET_SLOTS_KEY = "zvd_dev_micIconPresetSlots";
export const MIC_WORKSHOP_KEY = "compose_mic_workshop";
export const CUSTOM_PRESET = 8;
const DEFAULT_PRESET = 1;

/** The tuning key, range and default behind each number. */
export const MIC_TUNING: Record<NumberField, { key: string; min: number; max: number; def: number; round?: boolean }> = {
  sizePx: { key: "compose_mic_size_px", min: 10, max: 40, def: 20, round: true },
  strokeCapsulePx: { key: "compose_mic_stroke_capsule_px", min: 0.8, max: 2.5, def: 1.45 },
  strokeArcPx: { key: "compose_mic_stroke_arc_px", min: 0.8, max: 2.5, def: 1.2 },
  strokeFootPx: { key: "compose_mic_stroke_foot_px", min: 0.8, max: 2.5, def: 1.35 },
  arcGapVb: { key: "compose_mic_arc_gap_vb", min: 1.5, max: 5, def: 3.2 },
  arcExtVb: { key: "compose_mic_arc_ext_vb", min: 0, max: 6, def: 2 },
  footHVb: { key: "compose_mic_foot_h_vb", min: 0, max: 6, def: 3.5 },
  footLenVb: { key: "compose_mic_foot_len_vb", min: 0, max: 10, def: 7 },
  capsuleLenVb: { key: "compose_mic_capsule_len_vb", min: 6, max: 13, def: 11 },
};
export const MIC_TUNING_KEYS: readonly string[] = NUMBERS.map((f) => MIC_TUNING[f].key);

/** The workshop's keys live in page storage, beside the other developer aids. */
function readLocal(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

const none = (): Record<NumberField, null> => Object.fromEntries(NUMBERS.map((f) => [f, null])) as Record<NumberField, null>;

function preset(n: number, label: string, values: Partial<Record<NumberField, number>> = {}, strokeVb = false): MicIconPreset {
  return { preset: n, label, capsuleFilled: false, footShort: false, strokeVb, ...none(), ...values };
}

const classic = { arcExtVb: 1, footHVb: 3, footLenVb: 6, capsuleLenVb: 11 };
const strokes = (capsule: number, foot: number, arc: number, arcGapVb: number) => ({ strokeCapsulePx: capsule, strokeFootPx: foot, strokeArcPx: arc, arcGapVb, ...classic });

export const BUILTIN_MIC_PRESETS: readonly MicIconPreset[] = Object.freeze([
  preset(0, "P0", { sizePx: 15, strokeCapsulePx: 1.25, strokeArcPx: 1.25, strokeFootPx: 1.25, arcGapVb: 4, ...classic }),
  preset(1, "P1"),
  preset(2, "P2", { sizePx: 20, strokeCapsulePx: 1.8, strokeArcPx: 1.3, strokeFootPx: 1.6, arcGapVb: 3.8, arcExtVb: 0.3, footHVb: 4, footLenVb: 5.5, capsuleLenVb: 10 }),
  preset(3, "P3", strokes(1.6, 1.4, 0.8, 2)),
  preset(4, "P4", strokes(1.3, 1.2, 0.85, 3)),
  preset(5, "P5", strokes(1.45, 1.3, 0.9, 3)),
  preset(6, "P6", strokes(1.6, 1.4, 0.8, 3)),
  preset(7, "P7", strokes(1.4, 1.25, 0.75, 2)),
  preset(8, "custom"),
  preset(9, "P9", { strokeCapsulePx: 2, strokeArcPx: 2, strokeFootPx: 2, arcGapVb: 4, ...classic }, true),
]);

/** A saved slot counts only with all nine numbers finite. */
function readSlots(): Record<number, Record<NumberField, number>> {
  const out: Record<number, Record<NumberField, number>> = {};
  let raw: unknown;
  try {
    raw = JSON.parse(readLocal(MIC_PRESET_SLOTS_KEY) ?? "null");
  } catch {
    return out;
  }
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (let n = 1; n <= 7; n++) {
    const slot = (raw as Record<string, unknown>)[String(n)] as Record<string, unknown> | undefined;
    if (slot && typeof slot === "object" && NUMBERS.every((f) => typeof slot[f] === "number" && Number.isFinite(slot[f])))
      out[n] = Object.fromEntries(NUMBERS.map((f) => [f, slot[f]])) as Record<NumberField, number>;
  }
  return out;
}

/** Preset `n`: a saved slot for 1 to 7, else the built-in one; an unknown number is preset 1. */
export function micIconPreset(n: number): MicIconPreset {
  const known = Number.isInteger(n) && n >= 0 && n <= 9 ? n : DEFAULT_PRESET;
  const saved = known >= 1 && known <= 7 ? readSlots()[known] : undefined;
  return saved ? preset(known, `P${known}`, saved) : BUILTIN_MIC_PRESETS[known]!;
}

/** The workshop's selected preset (0-9; 1 when absent or invalid). */
export function selectedMicPreset(): number {
  const raw = readLocal(MIC_PRESET_KEY);
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return Number.isInteger(n) && n >= 0 && n <= 9 ? n : DEFAULT_PRESET;
}

function tuned(field: NumberField, cfg: TuningConfig): number {
  const t = MIC_TUNING[field];
  const v = cfg[t.key];
  if (typeof v !== "number" || !Number.isFinite(v)) return t.def;
  const clamped = Math.min(t.max, Math.max(t.min, v));
  return t.round ? Math.round(clamped) : clamped;
}

/** A preset with every empty number taken from the tuning keys. */
export function resolveMicGeometry(p: MicIconPreset, cfg: TuningConfig = loadCfg()): MicIconGeometry {
  const out = { ...p } as MicIconGeometry;
  for (const f of NUMBERS) out[f] = p[f] ?? tuned(f, cfg);
  return out;
}

/** What the composer draws. */
export const composerMicGeometry = (cfg: TuningConfig = loadCfg()): MicIconGeometry => resolveMicGeometry(micIconPreset(CUSTOM_PRESET), cfg);

/** The status line's workshop label, or null while the switch is off. */
export function micWorkshopLabel(cfg?: TuningConfig): string | null {
  return (cfg ? cfg[MIC_WORKSHOP_KEY] : cfgValue(MIC_WORKSHOP_KEY)) === 1 ? `mic:${micIconPreset(selectedMicPreset()).label}` : null;
}

/**
 * The SVG parts of the icon, in a 24-unit view box centred on x = 12, as attribute texts: a number
 * would have the page's runtime look up the SVG element's property setters, which costs the first
 * frame more than the whole icon.
 */
export function micIconShapes(g: MicIconGeometry): { capsule: { x: string; y: string; w: string; h: string; r: string }; arc: string; foot: string; widths: [string, string, string] } {
  const w = 6;
  const top = 2.5;
  const capsule = { x: `${12 - w / 2}`, y: `${top}`, w: `${w}`, h: `${g.capsuleLenVb}`, r: `${w / 2}` };
  const arcR = w / 2 + g.arcGapVb;
  const cy = top + g.capsuleLenVb - w / 2;
  const arcTop = cy - g.arcExtVb;
  const arc = `M ${12 - arcR} ${arcTop} V ${cy} A ${arcR} ${arcR} 0 0 0 ${12 + arcR} ${cy} V ${arcTop}`;
  const footTop = cy + arcR;
  const footLen = g.footShort ? g.footLenVb / 2 : g.footLenVb;
  const foot = `M 12 ${footTop} V ${footTop + g.footHVb} M ${12 - footLen / 2} ${footTop + g.footHVb} H ${12 + footLen / 2}`;
  // Strokes are pixels unless the preset says view-box units: scale pixels into the 24-unit box.
  const unit = g.strokeVb ? 1 : 24 / g.sizePx;
  return { capsule, arc, foot, widths: [`${g.strokeCapsulePx * unit}`, `${g.strokeArcPx * unit}`, `${g.strokeFootPx * unit}`] };
}
