// The page's periodic jobs ("families") on one master tick, at periods that follow what the user
// is doing, so that an idle or hidden window wakes rarely. In the window "main" the heartbeat's
// timer drives the ticks; elsewhere the scheduler's own interval does while families exist.
import { cfgValue, perfValueIsOn } from "$lib/tuning";

export const WAKE_TICK_MS = 5000;

export type WakeConditionName = "busy" | "micOwned" | "micCapturing" | "chronoActive" | "observatoryWatched";

export interface WakeConditions {
  budgetOn: boolean;
  hidden: boolean;
  busy: boolean;
  micOwned: boolean;
  micCapturing: boolean;
  chronoActive: boolean;
  observatoryWatched: boolean;
}

/** A family's period in this tick: milliseconds, "paused", or null (no period: every tick). */
export type WakePeriod = number | "paused" | null;

const FIXED_PERIODS_MS: Record<string, number> = {
  webview_heartbeat: 5000,
  conv_save_watchdog: 5000,
  mic_keepalive: 5000,
  process_observatory: 15000,
  session_chrono: 15000,
  deep_sleep: 30000,
};

export function wakePeriod(family: string, c: WakeConditions): WakePeriod {
  if (!(family in FIXED_PERIODS_MS)) return null;
  if (!c.budgetOn) return FIXED_PERIODS_MS[family]!;
  switch (family) {
    case "mic_keepalive":
      return c.micOwned ? (c.micCapturing ? 5000 : 20000) : "paused";
    case "process_observatory":
      return c.hidden ? "paused" : c.observatoryWatched || c.busy ? 15000 : 60000;
    case "session_chrono":
      return !c.chronoActive || c.hidden ? "paused" : c.busy ? 15000 : 60000;
    case "deep_sleep":
      return c.hidden ? "paused" : 30000;
    default:
      return FIXED_PERIODS_MS[family]!;
  }
}

interface Family {
  run: () => unknown;
  lastRunAt: number | null;
}

const families = new Map<string, Family>();
const predicates = new Map<string, () => boolean>();
let interval: ReturnType<typeof setInterval> | null = null;
let stopped = false;
let visibilityListening = false;

/** The setting `perf_idle_budget`: on when absent, 1 or "1", and when the settings cannot be read. */
export function idleBudgetOn(): boolean {
  try {
    return perfValueIsOn(cfgValue("perf_idle_budget"));
  } catch {
    return true;
  }
}

function documentHidden(): boolean {
  try {
    return globalThis.document?.visibilityState === "hidden";
  } catch {
    return false;
  }
}

function condition(name: WakeConditionName): boolean {
  try {
    return predicates.get(name)?.() === true;
  } catch {
    return false;
  }
}

export function currentWakeConditions(): WakeConditions {
  return {
    budgetOn: idleBudgetOn(),
    hidden: documentHidden(),
    busy: condition("busy"),
    micOwned: condition("micOwned"),
    micCapturing: condition("micCapturing"),
    chronoActive: condition("chronoActive"),
    observatoryWatched: condition("observatoryWatched"),
  };
}

function startInterval(): void {
  if (interval !== null || stopped) return;
  interval = setInterval(() => void runWakeTick(), WAKE_TICK_MS);
}

function clearMasterInterval(): void {
  if (interval === null) return;
  clearInterval(interval);
  interval = null;
}

/** Adds or replaces a family; a replaced one keeps its place and its last run time. */
export function registerWakeFamily(name: string, run: () => unknown): void {
  const known = families.get(name);
  if (known) known.run = run;
  else families.set(name, { run, lastRunAt: null });
  ensureWakeVisibilityListener();
  startInterval();
}

export function unregisterWakeFamily(name: string): void {
  families.delete(name);
  if (families.size === 0) clearMasterInterval();
}

export function registerWakeCondition(name: WakeConditionName | (string & {}), predicate: () => boolean): void {
  predicates.set(name, predicate);
}

/** Runs the families that are due, in registration order; answers their names. */
export function runWakeTick(now: number = Date.now()): string[] {
  const conditions = currentWakeConditions();
  const ran: string[] = [];
  for (const [name, family] of [...families]) {
    const period = wakePeriod(name, conditions);
    if (period === "paused") {
      // Once eligible again it waits a full period counted from here.
      family.lastRunAt = now;
      continue;
    }
    if (period !== null && family.lastRunAt !== null && now - family.lastRunAt < period) continue;
    family.lastRunAt = now;
    ran.push(name);
    try {
      const result = family.run();
      if (result instanceof Promise) result.catch(() => {});
    } catch {
      /* one family's failure never stops the others */
    }
  }
  return ran;
}

/** The heartbeat takes over the ticks: the own interval stops and never starts again. */
export function stopWakeInterval(): void {
  stopped = true;
  ensureWakeVisibilityListener();
  clearMasterInterval();
}

export function ensureWakeVisibilityListener(): void {
  if (visibilityListening) return;
  const doc = globalThis.document;
  if (!doc?.addEventListener) return;
  visibilityListening = true;
  doc.addEventListener("visibilitychange", onVisibilityChange);
}

function onVisibilityChange(): void {
  runWakeTick();
}

/** Test seam: no family, no condition, no interval, no listener. */
export function resetWakeFamiliesForTests(): void {
  clearMasterInterval();
  families.clear();
  predicates.clear();
  stopped = false;
  if (visibilityListening) globalThis.document?.removeEventListener?.("visibilitychange", onVisibilityChange);
  visibilityListening = false;
}

/** Test seam: whether the scheduler's own interval runs. */
export const wakeIntervalRunning = (): boolean => interval !== null;
