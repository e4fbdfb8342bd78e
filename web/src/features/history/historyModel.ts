// The history panel's list: saved conversations grouped (linked titles, conversation groups,
// sub-agents under their parent) and split into the recent and the older ones.
import type { ConversationSummary } from "$features/chat";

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

/** Every listed conversation grouped and sorted into sections, relative to the opening time. */
export function groupHistory(
  entries: readonly HistoryEntry[],
  sessions: readonly SessionStateRow[],
  parentOf: (convId: string) => string | null,
  openedAt: number,
): HistorySection[] {
  const listed = new Map(entries.map((e) => [e.convId, e]));
  const root = new Map<string, string>(entries.map((e) => [e.convId, e.convId]));
  const find = (id: string): string => {
    let r = id;
    while (root.get(r) !== r) r = root.get(r)!;
    return r;
  };
  const join = (a: string, b: string) => {
    const [ra, rb] = [find(a), find(b)];
    if (ra !== rb) root.set(rb, ra);
  };
  const position = new Map<string, number>();
  const groupTitle = new Map<string, string>();
  for (const s of sessions) {
    const raw = Array.isArray(s.convgroup_participants) ? s.convgroup_participants : Array.isArray(s.convgroup_members) ? s.convgroup_members : [];
    const ids = [...raw, s.conv_id].filter((id): id is string => typeof id === "string" && listed.has(id));
    raw.forEach((id, i) => {
      if (typeof id === "string" && listed.has(id) && !position.has(id)) position.set(id, i);
    });
    for (const id of ids.slice(1)) join(ids[0]!, id);
    const title = typeof s.convgroup_title === "string" ? s.convgroup_title.trim() : "";
    if (title) for (const id of ids) groupTitle.set(id, title);
  }
  const byTitle = new Map<string, string>();
  for (const e of entries) {
    const key = e.title.trim().toLowerCase();
    if (UNGROUPED_TITLES.has(key)) continue;
    const first = byTitle.get(key);
    if (first) join(first, e.convId);
    else byTitle.set(key, e.convId);
  }
  const listedParent = (id: string) => {
    const p = parentOf(id);
    return p && listed.has(p) && p !== id ? p : null;
  };
  for (const e of entries) {
    const p = listedParent(e.convId);
    if (p) join(p, e.convId);
  }
  const depthOf = (id: string) => {
    const seen = new Set([id]);
    let depth = 0;
    for (let p = listedParent(id); p && !seen.has(p) && depth < MAX_AGENT_DEPTH; p = listedParent(p)) {
      seen.add(p);
      depth++;
    }
    return depth;
  };

  const buckets = new Map<string, HistoryEntry[]>();
  for (const e of entries) {
    const key = find(e.convId);
    const bucket = buckets.get(key);
    if (bucket) bucket.push(e);
    else buckets.set(key, [e]);
  }
  const groups: HistoryGroup[] = [];
  for (const members of buckets.values()) {
    const ordered = [...members].sort((a, b) => {
      const [pa, pb] = [position.get(a.convId), position.get(b.convId)];
      if (pa !== undefined && pb !== undefined && pa !== pb) return pa - pb;
      if (pa !== undefined && pb === undefined) return -1;
      if (pb !== undefined && pa === undefined) return 1;
      return b.lastMessageAt - a.lastMessageAt;
    });
    const primary = ordered.find((e) => !listedParent(e.convId)) ?? ordered[0]!;
    const list = [primary, ...ordered.filter((e) => e !== primary)];
    const newest = [...members].sort((a, b) => b.lastMessageAt - a.lastMessageAt);
    const title = newest.map((e) => groupTitle.get(e.convId)).find(Boolean) ?? primary.title;
    groups.push({
      id: members.map((e) => e.convId).sort().join(":"),
      title,
      linked: members.length > 1,
      latestAt: Math.max(...members.map((e) => e.lastMessageAt)),
      entries: list.map((e) => {
        const isAgent = !!listedParent(e.convId);
        const isPrimary = e === primary;
        return {
          ...e,
          agentDepth: depthOf(e.convId),
          isAgent,
          isPrimary,
          isSubdued: !isPrimary || isAgent || e.savedAt <= openedAt - RECENT_MS || e.messageCount <= 3,
        };
      }),
    });
  }
  groups.sort((a, b) => b.latestAt - a.latestAt);
  const recent = groups.filter((g) => g.latestAt > openedAt - RECENT_MS);
  const older = groups.filter((g) => g.latestAt <= openedAt - RECENT_MS);
  const sections: HistorySection[] = [];
  if (recent.length) sections.push({ kind: "recent", title: "Actives maintenant", groups: recent });
  if (older.length) sections.push({ kind: "older", title: "Plus anciennes", groups: older });
  return sections;
}

const TWO = (n: number) => String(n).padStart(2, "0");

/** "à l’instant", "il y a n min", "il y a n h", else the Paris date and time. */
export function relativeDate(at: number, now: number): string {
  const diff = now - at;
  if (diff < 60_000) return "à l’instant";
  if (diff < 3_600_000) return `il y a ${Math.floor(diff / 60_000)} min`;
  if (diff < 86_400_000) return `il y a ${Math.floor(diff / 3_600_000)} h`;
  const parts = (t: number) =>
    Object.fromEntries(
      new Intl.DateTimeFormat("fr-FR", { timeZone: "Europe/Paris", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" })
        .formatToParts(new Date(t))
        .map((p) => [p.type, p.value]),
    ) as Record<string, string>;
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

