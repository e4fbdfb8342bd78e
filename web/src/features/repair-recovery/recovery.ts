// After a page reload, a tab's restored repair cards are checked twice: a merge that was being
// followed is closed as interrupted, and a finished resume card resumes the repair once.
export const RECOVERY_CHECKS_MS = [1500, 4000] as const;
export const INTERRUPTED_CONTEXT = "Suivi interrompu";
export const interruptedFailure = (id8: string) =>
  `page rechargée pendant le merge : son issue n'a pas été suivie → relancer /ke-fix ${id8}, qui relit l'état (journal : ~/.kelvra/ke-fix-phase-b-logs/)`;

export interface CardNode {
  id: string;
  state: string;
  label?: string;
  startedAtMs?: number | null;
  durationMs?: number | null;
  endedAtMs?: number | null;
  children?: CardNode[];
}

export interface TimelineCard {
  title: string;
  icon?: string;
  context?: string;
  startedAtMs?: number | null;
  endedAtMs?: number | null;
  failure?: string | null;
  nodes?: CardNode[];
}

export interface CardMessage {
  id?: unknown;
  type: string;
  content?: unknown;
  timelineCard?: TimelineCard | null;
  [k: string]: unknown;
}

const TITLE = /^(Merge|Reprise|Essai) ([0-9a-f]{8})$/;
export function cardTitle(card: TimelineCard | null | undefined): { kind: "Merge" | "Reprise" | "Essai"; id8: string } | null {
  const m = card ? TITLE.exec(card.title.trim()) : null;
  return m ? { kind: m[1] as "Merge" | "Reprise" | "Essai", id8: m[2]! } : null;
}

function walk(nodes: readonly CardNode[] | undefined, fn: (n: CardNode) => void): void {
  for (const n of nodes ?? []) {
    fn(n);
    walk(n.children, fn);
  }
}

/** The latest time the card shows: its start and its nodes' ends, never later than now. */
function lastSeen(card: TimelineCard, now: number): number {
  let at = card.startedAtMs ?? 0;
  walk(card.nodes, (n) => {
    const end = n.endedAtMs ?? (n.startedAtMs != null ? n.startedAtMs + (n.durationMs ?? 0) : null);
    if (end != null && end > at) at = end;
  });
  return Math.min(at, now);
}

const skip = (nodes: readonly CardNode[] | undefined): CardNode[] | undefined =>
  nodes?.map((n) => ({ ...n, state: n.state === "running" || n.state === "pending" ? "skipped" : n.state, children: skip(n.children) }));

/** The card as transcript text: its title line, the failure, then the nodes. */
export function renderCard(card: TimelineCard): string {
  const duration = card.startedAtMs != null && card.endedAtMs != null ? ` · ${Math.max(0, Math.round((card.endedAtMs - card.startedAtMs) / 1000))} s` : "";
  const lines = [`${card.icon ? `${card.icon} ` : ""}**${card.title}**${card.context ? ` — ${card.context}` : ""}${duration}`];
  if (card.failure) lines.push(`⚠ ${card.failure}`);
  const mark: Record<string, string> = { done: "✓", skipped: "⤼", running: "…", pending: "·", failed: "✗" };
  const add = (nodes: readonly CardNode[] | undefined, depth: number) => {
    for (const n of nodes ?? []) {
      lines.push(`${"  ".repeat(depth)}- ${mark[n.state] ?? "·"} ${n.label ?? n.id}`);
      add(n.children, depth + 1);
    }
  };
  add(card.nodes, 0);
  return lines.join("\n");
}

/** Merge cards still open from before the page started, closed as interrupted; null when none. */
export function closeInterruptedMerges(messages: readonly CardMessage[], pageStartMs: number, now: number): { messages: CardMessage[]; id8s: string[] } | null {
  const id8s: string[] = [];
  const next = messages.map((m) => {
    const card = m.timelineCard;
    const t = cardTitle(card);
    if (!card || t?.kind !== "Merge" || card.endedAtMs != null || card.startedAtMs == null || card.startedAtMs >= pageStartMs) return m;
    const closed: TimelineCard = {
      ...card,
      context: INTERRUPTED_CONTEXT,
      endedAtMs: lastSeen(card, now),
      nodes: skip(card.nodes),
      failure: interruptedFailure(t.id8),
    };
    if (!id8s.includes(t.id8)) id8s.push(t.id8);
    return { ...m, timelineCard: closed, content: renderCard(closed) };
  });
  return id8s.length ? { messages: next, id8s } : null;
}

/** The repair to resume: the last card (past trailing trials) a finished, clean "Reprise" whose "carte" node is done. */
export function resumableRepair(messages: readonly CardMessage[]): { id8: string; index: number } | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const card = messages[i]!.timelineCard;
    if (!card) continue;
    const t = cardTitle(card);
    if (t?.kind === "Essai") continue;
    if (t?.kind !== "Reprise" || card.endedAtMs == null || card.failure) return null;
    let carte = false;
    walk(card.nodes, (n) => {
      if (n.id === "carte" && n.state === "done") carte = true;
    });
    return carte ? { id8: t.id8, index: i } : null;
  }
  return null;
}
