// One numeric entry of the tuning registry set in place: a Shift+click on what the entry sizes
// opens a slider beside it, which writes the entry as it moves.
import { loadCfg, REGISTRY_BY_KEY, setCfgValue, type TuningConfig } from "$lib/tuning";

export interface NumericSetting {
  key: string;
  label: string;
  min: number;
  max: number;
  step: number;
  unit: string;
  value: number;
}

export function numericSetting(key: string, cfg: TuningConfig = loadCfg()): NumericSetting {
  const entry = REGISTRY_BY_KEY.get(key);
  if (!entry) throw new Error(`réglage inconnu : ${key}`);
  const setting = { key, label: entry.label, min: entry.min ?? 0, max: entry.max ?? 0, step: entry.step ?? 1, unit: entry.unit, value: 0 };
  return { ...setting, value: valueWithin(setting, cfg[key] ?? entry.default) };
}

/** Any value as one the entry accepts: a number on its steps within its bounds, else its default. */
export function valueWithin(s: Pick<NumericSetting, "key" | "min" | "max" | "step">, raw: unknown): number {
  const n = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() ? Number(raw) : NaN;
  if (!Number.isFinite(n)) return Number(REGISTRY_BY_KEY.get(s.key)?.default ?? s.min);
  const stepped = s.min + Math.round((n - s.min) / s.step) * s.step;
  return Math.min(s.max, Math.max(s.min, Number(stepped.toFixed(6))));
}

export function saveNumericSetting(key: string, raw: unknown): number {
  const value = valueWithin(numericSetting(key), raw);
  setCfgValue(loadCfg(), key, value);
  return value;
}
