// States of the performance toggles, read at the moment of use from the tuning configuration.
import { CFG_CHANGED_EVENT, cfgValue } from "./cfg.ts";
import { PERF_TOGGLES, PERF_TOGGLE_KEYS } from "./perfCatalogue.ts";

export const PERF_TOGGLE_CHANGE_KEY = "zvd_perfToggleChange_v1";
export const PERF_SIGNATURE_PREFIX = "v40:";

export interface PerfToggleChange {
  key: string;
  on: boolean;
  at: number;
}

let states: Map<string, boolean> | null = null;
let lastChange: PerfToggleChange | null | undefined;

/** A registry value counts as on when missing, null, 1 or "1". */
export function perfValueIsOn(value: unknown): boolean {
  return value === undefined || value === null || value === 1 || value === "1";
}

export function isPerfToggleOn(key: string): boolean {
  if (!PERF_TOGGLE_KEYS.has(key)) return true;
  if (!states) {
    states = new Map(PERF_TOGGLES.map((t) => [t.key, perfValueIsOn(cfgValue(t.key))]));
  }
  return states.get(key) ?? true;
}

export function resetPerfToggleCache(): void {
  states = null;
}

export function perfToggleSignature(state: (key: string) => boolean = isPerfToggleOn): string {
  return PERF_SIGNATURE_PREFIX + PERF_TOGGLES.map((t) => (state(t.key) ? "1" : "0")).join("");
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function lastPerfToggleChange(): PerfToggleChange | null {
  if (lastChange === undefined) {
    lastChange = null;
    try {
      const parsed = JSON.parse(storage()?.getItem(PERF_TOGGLE_CHANGE_KEY) ?? "null") as Partial<PerfToggleChange> | null;
      if (parsed && typeof parsed.key === "string" && typeof parsed.at === "number") {
        lastChange = { key: parsed.key, on: Boolean(parsed.on), at: parsed.at };
      }
    } catch {
      lastChange = null;
    }
  }
  return lastChange;
}

export function recordPerfToggleChange(key: string, on: boolean, at: number): PerfToggleChange | null {
  if (!PERF_TOGGLE_KEYS.has(key)) return lastPerfToggleChange();
  const record = { key, on, at };
  lastChange = record;
  try {
    storage()?.setItem(PERF_TOGGLE_CHANGE_KEY, JSON.stringify(record));
  } catch {
    /* ignored */
  }
  return record;
}

let watching = false;

/** Resets the states on every configuration change and records changes of catalogue toggles. */
export function installPerfToggleWatch(): void {
  if (watching || typeof window === "undefined") return;
  watching = true;
  window.addEventListener(CFG_CHANGED_EVENT, (event) => {
    resetPerfToggleCache();
    const detail = (event as CustomEvent<{ key?: unknown; val?: unknown }>).detail;
    if (detail && typeof detail.key === "string" && PERF_TOGGLE_KEYS.has(detail.key)) {
      recordPerfToggleChange(detail.key, perfValueIsOn(detail.val), Date.now());
    }
  });
}

/** Test kit: forget the cached states and the last change record. */
export function resetPerfTogglesForTests(): void {
  states = null;
  lastChange = undefined;
}
