// The live waveform of the microphone: bar heights from the level (native capture) or from the
// analyser's frequency bands (the web view's microphone), eased toward their targets each frame.
import { loadCfg } from "$lib/tuning";

export const WAVE_FLOOR_PX = 1.5;
export const WAVE_TOP_PX = 24;

export interface WaveSettings {
  bars: number;
  windowMs: number;
  ceilingDbfs: number;
  dbRange: number;
  gamma: number;
  gateAmp: number;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);

export function waveSettings(cfg: Record<string, unknown> = loadCfg() as unknown as Record<string, unknown>): WaveSettings {
  return {
    bars: Math.round(clamp(num(cfg.mic_wave_bars, 24), 1, 24)),
    windowMs: clamp(num(cfg.mic_wave_window_ms, 3000), 1000, 20000),
    ceilingDbfs: clamp(num(cfg.mic_wave_ceiling_dbfs, -30), -60, 0),
    dbRange: clamp(num(cfg.mic_wave_db_range, 18), 6, 60),
    gamma: clamp(num(cfg.mic_wave_gamma, 1.15), 0.4, 2),
    gateAmp: clamp(num(cfg.mic_wave_gate_amp, 0.004), 0, 0.05),
  };
}

export function amplitudeToHeight(a: number, s: WaveSettings): number {
  if (!(a > s.gateAmp)) return WAVE_FLOOR_PX;
  const db = 20 * Math.log10(Math.min(1, a));
  const r = clamp((db - (s.ceilingDbfs - s.dbRange)) / s.dbRange, 0, 1);
  return WAVE_FLOOR_PX + Math.pow(r, s.gamma) * (WAVE_TOP_PX - WAVE_FLOOR_PX);
}

const BANDS: ReadonlyArray<[number, number]> = [
  [80, 200],
  [200, 500],
  [500, 1500],
  [1500, 4000],
  [4000, 8000],
];

/** The analyser's band magnitudes (0–1) for the first bars; the others stay at the floor. */
export function bandLevels(bytes: Uint8Array, sampleRate: number, fftSize: number, bars: number): number[] {
  const k = Math.min(5, clamp(Math.round(bars * 0.3), 3, 7));
  const binHz = sampleRate / fftSize;
  return BANDS.slice(0, k).map(([lo, hi]) => {
    const a = Math.floor(lo / binHz);
    const b = Math.min(bytes.length, Math.ceil(hi / binHz));
    let sum = 0;
    for (let i = a; i < b; i++) sum += bytes[i]!;
    return b > a ? sum / (b - a) / 255 : 0;
  });
}

/** One easing step: 100 ms rising, 190 ms falling, the frame interval capped at 100 ms. */
export function easeHeight(h: number, target: number, dtMs: number): number {
  const tau = target > h ? 100 : 190;
  return h + (target - h) * (1 - Math.exp(-Math.min(100, dtMs) / tau));
}

export const historyStepMs = (s: WaveSettings): number => Math.max(40, Math.round(s.windowMs / s.bars));

export function composeTransitions(cfg: Record<string, unknown> = loadCfg() as unknown as Record<string, unknown>) {
  return {
    micOutMs: clamp(num(cfg.compose_transition_mic_out_ms, 160), 0, 1000),
    gapMs: clamp(num(cfg.compose_transition_gap_ms, 0), 0, 1000),
    sendInMs: clamp(num(cfg.compose_transition_send_in_ms, 460), 0, 1000),
  };
}
