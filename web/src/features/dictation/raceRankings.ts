// The dictation races ranked from the timing observatory's counters: the speech-to-text sources
// racing on each dictation and the merge models racing on the transcripts, each scored by place
// (first = 100 %, last or not finished = 0 %), for this session and for a reference.

export type RaceReference = "machine" | "user" | "world";
export const REFERENCE_LABELS: Readonly<Record<RaceReference, string>> = { machine: "Machine", user: "Utilisateur", world: "Monde" };
export const SOURCE_REFERENCE_KEY = "zvd_dictation_race_reference";
export const LLM_REFERENCE_KEY = "zvd_dictation_llm_race_reference";
export const MIN_PARTICIPANTS = 2;
export const MAX_PARTICIPANTS = 16;

/** The observatory's counters this ranking reads. */
export interface RaceCounters {
  totalByScope: Readonly<Record<string, number>>;
  sumWallMsByScope: Readonly<Record<string, number>>;
  labelByScope: Readonly<Record<string, string>>;
  userStatsLoaded: boolean;
  userBucketsByScope: Readonly<Record<string, readonly number[]>>;
  userSumWallMsByScope: Readonly<Record<string, number>>;
  userWallCountByScope: Readonly<Record<string, number>>;
}

export interface RaceKind {
  place: (name: string, p: number, n: number, backend: string) => string;
  dnf: (name: string, n: number, backend: string) => string;
  time: (name: string, backend: string) => string;
  /** The racer names found among scope names. */
  pattern: (backend: string) => RegExp;
}

const esc = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export const SOURCE_RACE: RaceKind = {
  place: (s, p, n, b) => `dictation_position_v2_${s}_${p}_of_${n}_backend_${b}`,
  dnf: (s, n, b) => `dictation_dnf_v3_${s}_${n}_backend_${b}`,
  time: (s, b) => `dictation_race_${s}_backend_${b}`,
  pattern: (b) => new RegExp(`^(?:dictation_position_v2_(.+)_\\d+_of_\\d+|dictation_dnf_v3_(.+)_\\d+)_backend_${esc(b)}$`),
};

export const LLM_RACE: RaceKind = {
  place: (m, p, n, b) => `dictation_llm_position_v1_${m}_${p}_of_${n}_backend_${b}`,
  dnf: (m, n, b) => `dictation_llm_dnf_v1_${m}_${n}_backend_${b}`,
  time: (m, b) => `dictation_llm_race_${m}_backend_${b}`,
  pattern: (b) => new RegExp(`^dictation_llm_race_(.+)_backend_${esc(b)}$`),
};

export const bucketCount = (buckets: readonly number[] | undefined): number => (buckets ?? []).reduce((n, b) => n + (Number.isFinite(b) ? b : 0), 0);

/** A scope's count for the session, and for the reference (null when it is not known). */
export function scopeCounts(c: RaceCounters, scope: string, reference: RaceReference): { session: number; reference: number | null } {
  const session = c.totalByScope[scope] ?? 0;
  if (reference === "user") return { session, reference: c.userStatsLoaded ? bucketCount(c.userBucketsByScope[scope]) : null };
  // This page holds no persisted counters of other machines or users: the world is not loaded,
  // and the machine's figures are the session's.
  if (reference === "world") return { session, reference: null };
  return { session, reference: session };
}

/** Position score in percent, or null with nothing counted. */
export function positionScore(count: (p: number, n: number) => number | null, dnf: (n: number) => number | null): number | null {
  let weighted = 0;
  let total = 0;
  for (let n = MIN_PARTICIPANTS; n <= MAX_PARTICIPANTS; n++) {
    for (let p = 1; p <= n; p++) {
      const k = count(p, n);
      if (k === null) return null;
      weighted += k * (1 - (p - 1) / (n - 1)) * 100;
      total += k;
    }
    const d = dnf(n);
    if (d === null) return null;
    total += d;
  }
  return total > 0 ? weighted / total : null;
}

export interface RankedRow {
  name: string;
  label: string;
  sessionScore: number | null;
  referenceScore: number | null;
  sessionTimeS: number | null;
  referenceTimeS: number | null;
  /** Per place 1…shown: session and reference counts; then the did-not-finish counts. */
  places: Array<{ session: number; reference: number | null }>;
  dnf: { session: number; reference: number | null };
}

/** The racers of one kind found among every scope name the observatory holds. */
export function racers(c: RaceCounters, kind: RaceKind, backend: string): string[] {
  const re = kind.pattern(backend);
  const names = new Set<string>();
  for (const map of [c.totalByScope, c.labelByScope, c.sumWallMsByScope, c.userBucketsByScope])
    for (const scope of Object.keys(map)) {
      const m = re.exec(scope);
      const name = m?.[1] ?? m?.[2];
      if (name) names.add(name);
    }
  return [...names].sort();
}

/** The participant count with the most activity over every racer (ties keep the smaller). */
export function busiestParticipants(c: RaceCounters, kind: RaceKind, names: readonly string[], backend: string, reference: RaceReference): number {
  let best = MIN_PARTICIPANTS;
  let bestCount = -1;
  for (let n = MIN_PARTICIPANTS; n <= MAX_PARTICIPANTS; n++) {
    let sum = 0;
    for (const name of names) {
      const add = (scope: string) => {
        const k = scopeCounts(c, scope, reference);
        sum += k.session + (k.reference ?? 0);
      };
      for (let p = 1; p <= n; p++) add(kind.place(name, p, n, backend));
      add(kind.dnf(name, n, backend));
    }
    if (sum > bestCount) [best, bestCount] = [n, sum];
  }
  return best;
}

export function sourceLabel(name: string, label: string | undefined): string {
  if (/biais|bias/i.test(name)) return "Vx b. + biais";
  return (label || name).replace(/realtime/gi, "RT");
}

/** The rows sorted by session score, best first; `shown` is a participant count or "all". */
export function rankRows(c: RaceCounters, kind: RaceKind, backend: string, reference: RaceReference, shown: number | "all", labelOf: (name: string) => string): RankedRow[] {
  const names = racers(c, kind, backend);
  const counts = (scope: string) => scopeCounts(c, scope, reference);
  const chosen = (p: number) => (shown === "all" ? Array.from({ length: MAX_PARTICIPANTS - Math.max(p, MIN_PARTICIPANTS) + 1 }, (_v, i) => Math.max(p, MIN_PARTICIPANTS) + i) : [shown]);
  const placeCount = shown === "all" ? MAX_PARTICIPANTS : shown;
  const sum = (scopes: string[]) =>
    scopes.reduce<{ session: number; reference: number | null }>(
      (acc, s) => {
        const k = counts(s);
        return { session: acc.session + k.session, reference: acc.reference === null || k.reference === null ? null : acc.reference + k.reference };
      },
      { session: 0, reference: 0 },
    );
  const rows = names.map((name): RankedRow => {
    const timeScope = kind.time(name, backend);
    const sessionN = c.totalByScope[timeScope] ?? 0;
    const sessionWall = c.sumWallMsByScope[timeScope] ?? 0;
    let refTime: number | null = null;
    if (reference === "user" && c.userStatsLoaded) {
      const n = c.userWallCountByScope[timeScope] ?? 0;
      refTime = n > 0 ? (c.userSumWallMsByScope[timeScope] ?? 0) / n / 1000 : null;
    } else if (reference === "machine") refTime = sessionN > 0 ? sessionWall / sessionN / 1000 : null;
    return {
      name,
      label: labelOf(name),
      sessionScore: positionScore((p, n) => counts(kind.place(name, p, n, backend)).session, (n) => counts(kind.dnf(name, n, backend)).session),
      referenceScore: positionScore((p, n) => counts(kind.place(name, p, n, backend)).reference, (n) => counts(kind.dnf(name, n, backend)).reference),
      sessionTimeS: sessionN > 0 ? sessionWall / sessionN / 1000 : null,
      referenceTimeS: refTime,
      places: Array.from({ length: placeCount }, (_v, i) => sum(chosen(i + 1).map((n) => kind.place(name, i + 1, n, backend)))),
      dnf: sum((shown === "all" ? Array.from({ length: MAX_PARTICIPANTS - 1 }, (_v, i) => i + 2) : [shown]).map((n) => kind.dnf(name, n, backend))),
    };
  });
  return rows.sort((a, b) => (b.sessionScore ?? -1) - (a.sessionScore ?? -1));
}

// --- Number formats --------------------------------------------------------------------------

/** Seconds with 2 decimals, the integer part's leading zeros as no-break spaces. */
export function formatSeconds(s: number | null | undefined, missing = "—"): string {
  if (s === null || s === undefined || !Number.isFinite(s)) return missing;
  if (s === 0) return "-";
  const fixed = s.toFixed(2);
  if (Number(fixed) === 0) return "\u00a0.\u00a00";
  const [int, dec] = fixed.split(".");
  return `${int!.replace(/^0+(?=\d)|^0+$/, (z) => "\u00a0".repeat(z.length))}.${dec}`;
}

const GROUPING = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 0 });
export const formatCount = (n: number | null, missing = "NA"): string => (n === null ? missing : n === 0 ? "-" : GROUPING.format(Math.round(n)));

/** A figure's opacity from its share of the row total. */
export function shareOpacity(value: number | null, total: number): number {
  if (value === null) return 0.05;
  const a = Math.max(0, Math.min(1, total > 0 ? value / total : 0));
  return a <= 0.5 ? 0.05 + 1.3 * a : 0.7 + 0.6 * (a - 0.5);
}

export function storedReference(key: string, storage: Pick<Storage, "getItem"> = localStorage): RaceReference {
  const v = storage.getItem(key);
  return v === "user" || v === "world" ? v : "machine";
}
