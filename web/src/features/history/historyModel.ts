// The history panel's list: saved conversations grouped (linked titles, conversation groups,
// sub-agents under their parent) and split into the recent and the older ones.
import type { ConversationSummary } from "$features/chat";
import { runWhole } from "$lib/ui";

export const RECENT_MS = 300_000;
export const SEARCH_LIMIT = 50;
export const MAX_AGENT_DEPTH = 3;

/** A saved conversation as the history lists it: the store's summary. */
export type HistoryEntry = ConversationSummary;

export interface GroupedEntry extends HistoryEntry {
  agentDepth: number;
  isAgent: boolean;
  isPrimary: boolean;
  isSubdued: boolean;
}

export interface HistoryGroup {
  id: string;
  title: string;
  linked: boolean;
  latestAt: number;
  entries: GroupedEntry[];
}

export interface HistorySection {
  kind: "recent" | "older";
  title: string;
  groups: HistoryGroup[];
}

export interface SessionStateRow {
  conv_id?: string;
  convgroup_participants?: unknown;
  convgroup_members?: unknown;
  convgroup_title?: unknown;
}

const UNGROUPED_TITLES = new Set(["", "nouvelle conversation", "new conversation", "untitled"]);

/** How many entries a step of the grouping takes before it lets its runner look at the time. */
const STEP = 512;

/** Every listed conversation grouped and sorted into sections, relative to the opening time. */
export function groupHistory(
  entries: readonly HistoryEntry[],
  sessions: readonly SessionStateRow[],
  parentOf: (convId: string) => string | null,
  openedAt: number,
): HistorySection[] {
  return runWhole(groupingSteps(entries, sessions, parentOf, openedAt));
}

/**
 * The grouping as steps, each over a few hundred entries, so that a long list is grouped in
 * slices (`runInSlices`) while the page stays free; the generator's value is the sections.
 */
export function* groupingSteps(
  entries: readonly HistoryEntry[],
  sessions: readonly SessionStateRow[],
  parentOf: (convId: string) => string | null,
  openedAt: number,
): Generator<void, HistorySection[]> {
  const n = entries.length;
  const at = new Map<string, number>();
  for (let i = 0; i < n; i++) {
    at.set(entries[i]!.convId, i);
    if (i % STEP === STEP - 1) yield;
  }
  // Union-find over positions, with path halving: chains stay short however groups are joined.
  const root = new Int32Array(n);
  for (let i = 0; i < n; i++) root[i] = i;
  const find = (i: number): number => {
    while (root[i] !== i) i = root[i] = root[root[i]!]!;
    return i;
  };
  const join = (a: number, b: number) => {
    const [ra, rb] = [find(a), find(b)];
    if (ra !== rb) root[rb] = ra;
  };
  const position = new Map<number, number>();
  const groupTitle = new Map<number, string>();
  for (const s of sessions) {
    const raw = Array.isArray(s.convgroup_participants) ? s.convgroup_participants : Array.isArray(s.convgroup_members) ? s.convgroup_members : [];
    const ids = [...raw, s.conv_id].flatMap((id) => (typeof id === "string" && at.has(id) ? [at.get(id)!] : []));
    raw.forEach((id, i) => {
      const p = typeof id === "string" ? at.get(id) : undefined;
      if (p !== undefined && !position.has(p)) position.set(p, i);
    });
    for (const id of ids.slice(1)) join(ids[0]!, id);
    const title = typeof s.convgroup_title === "string" ? s.convgroup_title.trim() : "";
    if (title) for (const id of ids) groupTitle.set(id, title);
  }
  yield;
  const byTitle = new Map<string, number>();
  for (let i = 0; i < n; i++) {
    const key = entries[i]!.title.trim().toLowerCase();
    if (!UNGROUPED_TITLES.has(key)) {
      const first = byTitle.get(key);
      if (first === undefined) byTitle.set(key, i);
      else join(first, i);
    }
    if (i % STEP === STEP - 1) yield;
  }
  // The listed parent of each entry, asked once: -1 for none.
  const parent = new Int32Array(n).fill(-1);
  for (let i = 0; i < n; i++) {
    const p = parentOf(entries[i]!.convId);
    const pi = p === null ? undefined : at.get(p);
    if (pi !== undefined && pi !== i) {
      parent[i] = pi;
      join(pi, i);
    }
    if (i % STEP === STEP - 1) yield;
  }
  const depthOf = (i: number) => {
    const seen = new Set([i]);
    let depth = 0;
    for (let p = parent[i]!; p >= 0 && !seen.has(p) && depth < MAX_AGENT_DEPTH; p = parent[p]!) {
      seen.add(p);
      depth++;
    }
    return depth;
  };

  // Members of each group in list order, the group found by its root.
  const buckets = new Map<number, number[]>();
  for (let i = 0; i < n; i++) {
    const key = find(i);
    const bucket = buckets.get(key);
    if (bucket) bucket.push(i);
    else buckets.set(key, [i]);
    if (i % STEP === STEP - 1) yield;
  }
  const byRecency = (a: number, b: number) => entries[b]!.lastMessageAt - entries[a]!.lastMessageAt;
  const groups: HistoryGroup[] = [];
  let made = 0;
  for (const members of buckets.values()) {
    const ordered = members.length === 1 ? members : [...members].sort((a, b) => {
      const [pa, pb] = [position.get(a), position.get(b)];
      if (pa !== undefined && pb !== undefined && pa !== pb) return pa - pb;
      if (pa !== undefined && pb === undefined) return -1;
      if (pb !== undefined && pa === undefined) return 1;
      return byRecency(a, b);
    });
    const primary = ordered.find((i) => parent[i]! < 0) ?? ordered[0]!;
    const list = primary === ordered[0] ? ordered : [primary, ...ordered.filter((i) => i !== primary)];
    const newest = members.length === 1 ? members : [...members].sort(byRecency);
    let title = entries[primary]!.title;
    for (const i of newest) {
      const t = groupTitle.get(i);
      if (t) {
        title = t;
        break;
      }
    }
    let latestAt = -Infinity;
    for (const i of members) latestAt = Math.max(latestAt, entries[i]!.lastMessageAt);
    groups.push({
      id: members.length === 1 ? entries[members[0]!]!.convId : members.map((i) => entries[i]!.convId).sort().join(":"),
      title,
      linked: members.length > 1,
      latestAt,
      entries: list.map((i) => {
        const e = entries[i]!;
        const isAgent = parent[i]! >= 0;
        const isPrimary = i === primary;
        return {
          ...e,
          agentDepth: isAgent ? depthOf(i) : 0,
          isAgent,
          isPrimary,
          isSubdued: !isPrimary || isAgent || e.savedAt <= openedAt - RECENT_MS || e.messageCount <= 3,
        };
      }),
    });
    made += members.length;
    if (made >= STEP) {
      made = 0;
      yield;
    }
  }
  yield;
  groups.sort((a, b) => b.latestAt - a.latestAt);
  yield;
  const recent = groups.filter((g) => g.latestAt > openedAt - RECENT_MS);
  const older = groups.filter((g) => g.latestAt <= openedAt - RECENT_MS);
  const sections: HistorySection[] = [];
  if (recent.length) sections.push({ kind: "recent", title: "Actives maintenant", groups: recent });
  if (older.length) sections.push({ kind: "older", title: "Plus anciennes", groups: older });
  return sections;
}

const TWO = (n: number) => String(n).padStart(2, "0");

// Made once: a formatter costs far more to make than to use, and every drawn row asks it.
let paris: Intl.DateTimeFormat | null = null;
const parisFormat = () =>
  (paris ??= new Intl.DateTimeFormat("fr-FR", { timeZone: "Europe/Paris", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" }));

/** "à l’instant", "il y a n min", "il y a n h", else the Paris date and time. */
export function relativeDate(at: number, now: number): string {
  const diff = now - at;
  if (diff < 60_000) return "à l’instant";
  if (diff < 3_600_000) return `il y a ${Math.floor(diff / 60_000)} min`;
  if (diff < 86_400_000) return `il y a ${Math.floor(diff / 3_600_000)} h`;
  const parts = (t: number) => Object.fromEntries(parisFormat().formatToParts(new Date(t)).map((p) => [p.type, p.value])) as Record<string, string>;
  const d = parts(at);
  const year = parts(now).year === d.year ? "" : `/${d.year}`;
  return `${TWO(Number(d.day))}/${TWO(Number(d.month))}${year} ${TWO(Number(d.hour))}:${TWO(Number(d.minute))}`;
}

/** The title as listed: no leading gear, a leading recycling sign read as "Suite ". */
export const displayTitle = (title: string): string =>
  title.replace(/^\s*⚙\uFE0F?\s*/u, "").replace(/^\s*♻\uFE0F?\s*/u, "Suite ");

export interface SearchHit {
  convId: string;
  matchedIn?: string;
  snippet?: string;
}

