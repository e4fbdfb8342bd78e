// Where the page cannot observe long tasks (the Linux web view), a probe measures how late the
// page's own event loop runs and journals every stall of 200 ms or more, at most 20 a minute.
import { recordPageParkEvent } from "$lib/diagnostics";
import { isPerfToggleOn } from "$lib/tuning";

export const STALL_MIN_MS = 200;
export const STALL_SAMPLE_DELAY_MS = 250;
export const STALL_WINDOW_MS = 60_000;
export const STALL_WINDOW_MAX = 20;

export interface StallDetectorEnv {
  /** True when the long-task observer records stalls itself. */
  longTasksObserved: () => boolean;
  now?: () => number;
  raf?: (cb: () => void) => unknown;
  setTimer?: (cb: () => void, ms: number) => unknown;
  record?: (event: string, detail: Record<string, unknown>) => void;
}

const state = {
  running: false,
  skipNext: false,
  stalls: 0,
  windowStart: 0,
  windowCount: 0,
  windowOpen: false,
  generation: 0,
  listening: false,
};

// The first measurement after any visibility change is discarded: the timers were throttled.
const skipNextProbe = () => void (state.skipNext = true);

/** The toggle `perf_stall_probe_sampled`: a 250 ms timer per probe instead of every frame. */
export const stallProbeSampled = (): boolean => isPerfToggleOn("perf_stall_probe_sampled");

/** The stall rounded, or 0 below the threshold. */
export function stallDurationMs(ms: number): number {
  const rounded = Math.round(ms);
  return Number.isFinite(rounded) && rounded >= STALL_MIN_MS ? rounded : 0;
}

/** At most 20 events in a window that restarts once 60 s have passed since it opened. */
export function allowStallEvent(now: number): boolean {
  if (!state.windowOpen || now - state.windowStart > STALL_WINDOW_MS) {
    state.windowOpen = true;
    state.windowStart = now;
    state.windowCount = 0;
  }
  if (state.windowCount >= STALL_WINDOW_MAX) return false;
  state.windowCount += 1;
  return true;
}

/** Stalls recorded since the page loaded. */
export const stallCount = (): number => state.stalls;

const visible = (): boolean => {
  try {
    return globalThis.document?.visibilityState !== "hidden";
  } catch {
    return true;
  }
};

export function installMainThreadStallDetector(env: StallDetectorEnv): void {
  if (state.running) return;
  const raf = env.raf ?? (typeof globalThis.requestAnimationFrame === "function" ? (cb: () => void) => globalThis.requestAnimationFrame(() => cb()) : null);
  const setTimer = env.setTimer ?? (typeof globalThis.setTimeout === "function" ? (cb: () => void, ms: number) => globalThis.setTimeout(cb, ms) : null);
  if (!raf || !setTimer) return;
  try {
    if (env.longTasksObserved()) return;
  } catch {
    /* an unanswerable support test counts as unsupported */
  }
  const now = env.now ?? (() => performance.now());
  const record = env.record ?? recordPageParkEvent;
  state.running = true;
  const generation = ++state.generation;
  if (!state.listening && globalThis.document?.addEventListener) {
    state.listening = true;
    globalThis.document.addEventListener("visibilitychange", skipNextProbe);
  }

  const schedule = () => {
    if (generation !== state.generation) return;
    const scheduledAt = now();
    const sampled = stallProbeSampled();
    const expected = sampled ? STALL_SAMPLE_DELAY_MS : 0;
    const fired = () => {
      const firedAt = now();
      const timerLate = firedAt - scheduledAt - expected;
      raf(() => measure(Math.max(timerLate, now() - firedAt)));
    };
    if (sampled) setTimer(fired, STALL_SAMPLE_DELAY_MS);
    else raf(fired);
  };
  const measure = (delay: number) => {
    try {
      if (state.skipNext) state.skipNext = false;
      else {
        const dur = stallDurationMs(delay);
        if (visible() && dur > 0 && allowStallEvent(now())) {
          record("mainthread_stall", { dur_ms: dur, method: "raf-sampled" });
          state.stalls += 1;
        }
      }
    } catch {
      /* the probe goes on */
    }
    schedule();
  };
  schedule();
}

/** Test seam: a stopped detector with a fresh window and count. */
export function resetStallDetectorForTests(): void {
  state.running = false;
  state.skipNext = false;
  state.stalls = 0;
  state.windowOpen = false;
  state.windowStart = 0;
  state.windowCount = 0;
  state.generation += 1;
}
