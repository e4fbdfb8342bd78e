// The repair dashboard's joins, computed without a DOM: session rows merged from the three
// listings, one card per slot, the lines of the repair branches grouped by slot, each group's
// status, and the shared queue's ranks.
export type SessionRow = Record<string, any>;

export interface GitRow {
  branch: string;
  path: string | null;
  head: string | null;
}

export interface BuildRow {
  cmd: string;
  build_phase: string;
  slot: number | null;
  ts_unix: number;
}

export interface QueueEntry {
  branch: string;
  state: string;
  machine?: string | null;
  slot?: number | null;
  beat_age_s?: number | null;
}

export const RUNNING_MS = 300_000;
export const RECENT_DONE_MS = 3_600_000;
export const REORDER_MS = 60_000;
export const BUILD_MAX_AGE_S = 1800;

const timeOf = (row: SessionRow): number => {
  const t = Date.parse(String(row.updated_at ?? ""));
  return Number.isFinite(t) ? t : 0;
};
const isDone = (row: SessionRow): boolean => typeof row.done_title === "string" && row.done_title.trim() !== "";

export const rowIdentity = (row: SessionRow): string => row.conv_id || row.id8 || `${row.nom ?? ""}:${row.updated_at ?? ""}`;

/** The slot named by the session's branch ("is/42-…" or "is-42-…" at the start of a word). */
export function branchSlotOf(row: SessionRow): number | null {
  for (const text of [row.nom, row.sujet]) {
    const m = typeof text === "string" ? /(?:^|\s)is[/-](\d+)-/.exec(text) : null;
    if (m) return Number(m[1]);
  }
  return null;
}

export function slotOf(row: SessionRow): number | null {
  const fromBranch = branchSlotOf(row);
  if (fromBranch !== null) return fromBranch;
  return typeof row.slot === "number" && row.slot !== 0 ? row.slot : null;
}

export function sessionKeyOf(row: SessionRow): string {
  if (typeof row.id8 === "string" && row.id8) return row.id8.toLowerCase();
  for (const text of [row.nom, row.sujet]) {
    const m = typeof text === "string" ? /([0-9a-f]{8})(?=\s|$)/i.exec(text) : null;
    if (m) return m[1]!.toLowerCase();
  }
  return row.nom || row.sujet || row.conv_id || row.updated_at || "";
}

export const cardKeyOf = (row: SessionRow): string => `${slotOf(row) ?? "dev"}:${sessionKeyOf(row)}`;

export const isRunning = (row: SessionRow, now: number): boolean => row.slot_open !== false && now - timeOf(row) <= RUNNING_MS;

/** Rows by identity, the most recent kept; a later list wins a tie. */
export function mergeRows(...lists: readonly SessionRow[][]): SessionRow[] {
  const byId = new Map<string, SessionRow>();
  for (const list of lists)
    for (const row of list) {
      const id = rowIdentity(row);
      const kept = byId.get(id);
      if (!kept || timeOf(row) >= timeOf(kept)) byId.set(id, row);
    }
  return [...byId.values()];
}

const ownsSlot = (row: SessionRow) => branchSlotOf(row) !== null && branchSlotOf(row) === slotOf(row);
const better = (a: SessionRow, b: SessionRow) => (ownsSlot(a) !== ownsSlot(b) ? (ownsSlot(a) ? a : b) : timeOf(a) >= timeOf(b) ? a : b);

export function currentCards(rows: readonly SessionRow[], recentDone: readonly SessionRow[], now: number): SessionRow[] {
  const candidates = rows.filter((r) => r.slot_open !== false && r.chrono_started_at);
  const perSlot = new Map<number, SessionRow>();
  for (const row of candidates) {
    const slot = slotOf(row);
    if (isDone(row) || slot === null) continue;
    const kept = perSlot.get(slot);
    perSlot.set(slot, kept ? better(kept, row) : row);
  }
  const finished = candidates.filter((r) => isDone(r) && now - timeOf(r) <= RECENT_DONE_MS);
  const byKey = new Map<string, SessionRow>();
  for (const row of [...perSlot.values(), ...finished]) {
    const key = sessionKeyOf(row);
    const kept = byKey.get(key);
    byKey.set(key, kept ? better(kept, row) : row);
  }
  const cards = [...byKey.values()].sort((a, b) => timeOf(b) - timeOf(a));
  const present = new Set(cards.map(sessionKeyOf));
  for (const row of recentDone) {
    if (!isDone(row) || present.has(sessionKeyOf(row))) continue;
    present.add(sessionKeyOf(row));
    cards.push(row);
  }
  return cards;
}

/** Keeps the previous places of cards unless a reordering is due. */
export function keepOrder(previous: readonly SessionRow[], next: readonly SessionRow[]): SessionRow[] {
  const byKey = new Map(next.map((r) => [cardKeyOf(r), r]));
  const kept: SessionRow[] = [];
  for (const old of previous) {
    const row = byKey.get(cardKeyOf(old));
    if (row) {
      kept.push(row);
      byKey.delete(cardKeyOf(old));
    }
  }
  return [...kept, ...byKey.values()];
}

export interface Line {
  branch: string;
  path: string | null;
  session: SessionRow | null;
  slot: number | null;
}

export interface Group {
  key: string;
  slot: number | null;
  lines: Line[];
}

const branchId8 = (branch: string) => /-([0-9a-f]{8})$/i.exec(branch)?.[1]?.toLowerCase() ?? null;
const branchSlot = (branch: string) => {
  const m = /^is\/(\d+)/.exec(branch);
  return m ? Number(m[1]) : null;
};
export const branchName = (branch: string): string => branch.replace(/^is\/\d+-/, "");

export function groupLines(git: readonly GitRow[], cards: readonly SessionRow[]): Group[] {
  const lines: Line[] = git.map((g) => {
    const id8 = branchId8(g.branch);
    const matches = cards.filter((c) => c.nom === g.branch || c.sujet === g.branch || (id8 !== null && sessionKeyOf(c) === id8));
    const session = matches.sort((a, b) => timeOf(b) - timeOf(a))[0] ?? null;
    return { branch: g.branch, path: g.path ?? null, session, slot: (session && slotOf(session)) ?? branchSlot(g.branch) };
  });
  const taken = new Set(lines.map((l) => (l.session?.id8 ? String(l.session.id8).toLowerCase() : branchId8(l.branch))).filter(Boolean));
  for (const card of cards) {
    if (!isDone(card) || !card.id8 || taken.has(String(card.id8).toLowerCase())) continue;
    const slot = slotOf(card);
    const branch = typeof card.nom === "string" && card.nom.startsWith("is/") ? card.nom : `is/${slot ?? "done"}-${card.id8}`;
    lines.push({ branch, path: null, session: card, slot });
  }
  const groups = new Map<string, Group>();
  for (const line of lines) {
    const key = line.slot === null ? "sans-slot" : `slot-${line.slot}`;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { key, slot: line.slot, lines: [] }));
    group.lines.push(line);
  }
  const weight = (l: Line) => (l.session ? 2 : 0) + (l.path ? 1 : 0);
  for (const g of groups.values()) g.lines.sort((a, b) => weight(b) - weight(a) || (a.branch < b.branch ? -1 : a.branch > b.branch ? 1 : 0));
  return [...groups.values()].sort((a, b) => (a.slot === null ? 1 : b.slot === null ? -1 : a.slot - b.slot));
}

export type GroupStatus = "queue" | "active" | "recent-done" | "inactive";

export function groupStatus(group: Group, queue: readonly QueueEntry[], now: number): GroupStatus {
  if (queue.some((q) => group.lines.some((l) => l.branch === q.branch))) return "queue";
  const sessions = group.lines.map((l) => l.session).filter((s): s is SessionRow => !!s);
  if (sessions.some((s) => !isDone(s) && isRunning(s, now))) return "active";
  if (sessions.some(isDone)) return "recent-done";
  return "inactive";
}

export const isLive = (entry: QueueEntry): boolean => String(entry.state ?? "").replace(/\s+/g, "").toUpperCase() === "LIVE";

export interface RankedEntry {
  entry: QueueEntry;
  rank: number | null;
}

/** Live entries ranked 1, 2, … in queue order, then the others without rank. */
export function rankQueue(queue: readonly QueueEntry[]): RankedEntry[] {
  let n = 0;
  const ranked = queue.map((entry) => ({ entry, rank: isLive(entry) ? ++n : null }));
  return [...ranked.filter((r) => r.rank !== null), ...ranked.filter((r) => r.rank === null)];
}

export function queueStateText(r: RankedEntry): string {
  const beat = typeof r.entry.beat_age_s === "number" ? ` ${r.entry.beat_age_s}s` : "";
  return `${r.rank !== null ? `n°${r.rank} · ` : ""}${r.entry.state}${beat}`;
}

export const queueStateTitle = (r: RankedEntry): string =>
  `${r.entry.branch} · ${r.rank !== null ? `rang ${r.rank} parmi les lignes LIVE` : "ligne STALE : aucun rang, elle ne tient rien"}`;

export function buildingSlots(builds: readonly BuildRow[], nowS: number): Set<number> {
  const slots = new Set<number>();
  for (const b of builds) {
    const age = nowS - b.ts_unix;
    if (b.cmd === "ke-fix-build.sh" && b.build_phase === "started" && typeof b.slot === "number" && age >= 0 && age <= BUILD_MAX_AGE_S) slots.add(b.slot);
  }
  return slots;
}

export function measuredTime(row: SessionRow | null): string {
  const map = row?.phase_elapsed_ms;
  if (!map || typeof map !== "object") return "";
  const total = Object.values(map as Record<string, unknown>).reduce<number>((s, v) => s + (typeof v === "number" ? v : 0), 0);
  const secs = Math.max(0, Math.floor(total / 1000));
  const h = Math.floor(secs / 3600);
  const m = Math.floor((secs % 3600) / 60);
  const s = String(secs % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export function ageText(row: SessionRow | null, now: number): string {
  if (!row) return "";
  const t = timeOf(row);
  if (!t) return "";
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  return `${Math.floor(s / 3600)} h`;
}

export const id8sOfBranches = (git: readonly GitRow[]): string[] => git.map((g) => branchId8(g.branch)).filter((v): v is string => !!v);

export const isFinished = isDone;
