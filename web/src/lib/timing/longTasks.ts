// Main-thread tasks of 200 ms or more become park events "longtask", at most 20 a minute so that
// a stalling page does not flood the journal. Where the browser has no long-task entries (the
// Linux web view), nothing is observed and the stall detector uses its own probe.
import { recordPageParkEvent } from "$lib/diagnostics";

export const LONG_TASK_MIN_MS = 200;
export const LONG_TASK_WINDOW_MS = 60_000;
export const LONG_TASK_WINDOW_MAX = 20;

export interface LongTaskRecord {
  dur_ms: number;
  kind: string;
  container: string | null;
  container_type: string | null;
}

interface LongTaskEntry {
  duration: number;
  name: string;
  attribution?: ReadonlyArray<{ containerName?: string; containerType?: string }>;
}

let observer: PerformanceObserver | null = null;
const gate = { windowStart: 0, count: 0 };

/** True when the page's performance observer offers the "longtask" entry type. */
export function longTaskSupported(): boolean {
  try {
    const types = (globalThis.PerformanceObserver as typeof PerformanceObserver | undefined)?.supportedEntryTypes;
    return Array.isArray(types) && types.includes("longtask");
  } catch {
    return false;
  }
}

/** Whether one more record fits the current window (which restarts after 60 s). */
export function longTaskRateGate(now: number): boolean {
  if (now - gate.windowStart > LONG_TASK_WINDOW_MS) {
    gate.windowStart = now;
    gate.count = 0;
  }
  if (gate.count >= LONG_TASK_WINDOW_MAX) return false;
  gate.count += 1;
  return true;
}

/** The park-event detail of an entry, or null when it is shorter than 200 ms or over the rate. */
export function longTaskRecord(entry: LongTaskEntry, now: number): LongTaskRecord | null {
  const dur = Math.round(entry.duration);
  if (!(dur >= LONG_TASK_MIN_MS)) return null;
  if (!longTaskRateGate(now)) return null;
  const first = entry.attribution?.[0];
  return {
    dur_ms: dur,
    kind: String(entry.name ?? ""),
    container: typeof first?.containerName === "string" ? first.containerName : null,
    container_type: typeof first?.containerType === "string" ? first.containerType : null,
  };
}

/** Installs the observer once per page; a failed start may be tried again later. */
export function installLongTaskObserver(): void {
  if (observer || !longTaskSupported()) return;
  try {
    const created = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        try {
          const record = longTaskRecord(entry as unknown as LongTaskEntry, Date.now());
          if (record) recordPageParkEvent("longtask", { ...record });
        } catch {
          /* one odd entry never stops the observer */
        }
      }
    });
    created.observe({ type: "longtask", buffered: false });
    observer = created;
  } catch {
    observer = null;
  }
}

/** Test seam: no observer, a fresh window. */
export function resetLongTaskObserverForTests(): void {
  observer?.disconnect();
  observer = null;
  gate.windowStart = 0;
  gate.count = 0;
}
