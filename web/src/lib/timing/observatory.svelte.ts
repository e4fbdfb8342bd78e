// The timing observatory: one reactive store per page that the timed flows of the page report
// their runs into, the user's aggregated scope statistics once loaded, and the rule that decides
// which slow command calls are worth persisting.

/** One point of a timed flow, in milliseconds since the flow started. */
export interface TimingMark {
  key: string;
  label: string;
  ms: number;
  /** Nesting and group of a mark inside a timeline (0 is the top level). */
  depth?: number;
  group?: string;
}

export interface TimingRun {
  scope: string;
  label: string;
  marks: TimingMark[];
  /** The flow's wall time: its last mark. */
  wallMs: number;
  note?: string;
  cpuMs?: number;
  /** Wall-clock time of the report. */
  at: number;
}

export interface LongTaskEvent {
  at: number;
  kind: string;
  durMs: number;
}

/** How many runs the store keeps, newest last. */
export const OBSERVATORY_RUNS_MAX = 200;

export class TimingObservatoryStore {
  /** Read by the stream-rendering statistics; nothing writes it. */
  longTaskEvents = $state.raw<LongTaskEvent[]>([]);
  userStatsLoaded = $state(false);
  userBucketsByScope = $state.raw<Record<string, number[]>>({});
  userSumWallMsByScope = $state.raw<Record<string, number>>({});
  userWallCountByScope = $state.raw<Record<string, number>>({});
  userSumCpuMsByScope = $state.raw<Record<string, number>>({});
  userCpuCountByScope = $state.raw<Record<string, number>>({});
  /** This page's runs, and per scope their count, summed wall time and label. */
  runs = $state.raw<TimingRun[]>([]);
  totalByScope = $state.raw<Record<string, number>>({});
  sumWallMsByScope = $state.raw<Record<string, number>>({});
  labelByScope = $state.raw<Record<string, string>>({});
}

export const timingObservatoryStore = new TimingObservatoryStore();

// A plain copy for diagnostics read from outside the page's modules.
try {
  (globalThis as { __keTimingObservatory?: unknown }).__keTimingObservatory = () => {
    const s = timingObservatoryStore;
    return JSON.parse(
      JSON.stringify({ runs: s.runs, totalByScope: s.totalByScope, sumWallMsByScope: s.sumWallMsByScope, labelByScope: s.labelByScope, userStatsLoaded: s.userStatsLoaded }),
    ) as unknown;
  };
} catch {
  /* no global object */
}

const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);

/** Adds one run of `kind` (the scope) to the observatory; marks are cumulative. Never throws. */
export function timingObservatoryPush(
  kind: string,
  title: string,
  marks: readonly TimingMark[],
  options: { note?: string; cpuMs?: number } = {},
): TimingRun | null {
  try {
    const kept = marks.filter((m) => m && typeof m.key === "string" && finite(m.ms)).map((m) => ({ ...m }));
    const wallMs = kept.reduce((max, m) => Math.max(max, m.ms), 0);
    const run: TimingRun = { scope: kind, label: title, marks: kept, wallMs, at: Date.now() };
    if (options.note !== undefined) run.note = options.note;
    if (finite(options.cpuMs)) run.cpuMs = options.cpuMs;
    const s = timingObservatoryStore;
    const runs = [...s.runs, run];
    s.runs = runs.length > OBSERVATORY_RUNS_MAX ? runs.slice(runs.length - OBSERVATORY_RUNS_MAX) : runs;
    s.totalByScope = { ...s.totalByScope, [kind]: (s.totalByScope[kind] ?? 0) + 1 };
    s.sumWallMsByScope = { ...s.sumWallMsByScope, [kind]: (s.sumWallMsByScope[kind] ?? 0) + wallMs };
    s.labelByScope = { ...s.labelByScope, [kind]: title };
    return run;
  } catch {
    return null;
  }
}

/** Persistence thresholds by span family, in milliseconds. */
export const SPAN_PERSIST_THRESHOLDS_MS: Readonly<Record<string, number>> = {
  ipc_cmd: 1000,
  ipc_plugin: 1000,
  spawn: 2000,
  http: 10000,
  tool: 30000,
};

/** True when the span lasted at least its family's threshold; a family without one never is. */
export function shouldEscalateSpan(span: { name?: string; family: string; dur_ms: number }): boolean {
  const threshold = Object.hasOwn(SPAN_PERSIST_THRESHOLDS_MS, span.family) ? SPAN_PERSIST_THRESHOLDS_MS[span.family] : undefined;
  return threshold !== undefined && finite(span.dur_ms) && span.dur_ms >= threshold;
}

/** Test seam: an empty store. */
export function resetTimingObservatoryForTests(): void {
  const s = timingObservatoryStore;
  s.longTaskEvents = [];
  s.userStatsLoaded = false;
  s.userBucketsByScope = {};
  s.userSumWallMsByScope = {};
  s.userWallCountByScope = {};
  s.userSumCpuMsByScope = {};
  s.userCpuCountByScope = {};
  s.runs = [];
  s.totalByScope = {};
  s.sumWallMsByScope = {};
  s.labelByScope = {};
}
