// How the cards of a fix are drawn in the transcript (newest full, older folded, a trial card
// hosted by its gate's question). Pure and light: the transcript's first view asks it.
import type { TranscriptMessage } from "$features/chat";

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export interface CardLike {
  fixId8?: string;
  title?: string;
  startedAtMs?: number | null;
  failure?: string | null;
  nodes?: Array<{ state?: string; note?: string; children?: unknown[] }>;
  reread?: { tone?: string; text?: string } | null;
}

const cardOf = (m: TranscriptMessage): CardLike | null => (m.timelineCard && typeof m.timelineCard === "object" ? (m.timelineCard as CardLike) : null);

/** The fix of a card: its `fixId8`, else the id8 of a "Reprise" or "Essai" title. */
export function fixIdOfCard(card: CardLike | null): string | null {
  if (!card) return null;
  if (typeof card.fixId8 === "string" && card.fixId8) return card.fixId8;
  return /^(?:Reprise|Essai) ([0-9a-f]{8})$/.exec((card.title ?? "").trim())?.[1] ?? null;
}

const isTrial = (card: CardLike | null): boolean => (card?.title ?? "").trim().startsWith("Essai ");

const foldedCache = new WeakMap<readonly TranscriptMessage[], Set<number>>();

/** Ids of the cards drawn folded: every card of a fix but its newest. */
export function foldedCardIds(messages: readonly TranscriptMessage[]): Set<number> {
  const cached = foldedCache.get(messages);
  if (cached) return cached;
  const seen = new Set<string>();
  const folded = new Set<number>();
  for (let i = messages.length - 1; i >= 0; i--) {
    const id8 = fixIdOfCard(cardOf(messages[i]!));
    if (!id8) continue;
    if (seen.has(id8)) folded.add(messages[i]!.id);
    else seen.add(id8);
  }
  foldedCache.set(messages, folded);
  return folded;
}

export function latestTrialCard(messages: readonly TranscriptMessage[], id8: string): TranscriptMessage | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const card = cardOf(messages[i]!);
    if (fixIdOfCard(card) !== id8) continue;
    return isTrial(card) ? messages[i]! : null;
  }
  return null;
}

export type CardDisplay = "hosted" | "folded" | "full";

/** How one message of a fix is drawn; a gate's question card hosts its fix's newest trial card. */
export function cardDisplayMode(messages: readonly TranscriptMessage[], messageId: number, toolCall?: { name?: string; input?: Record<string, unknown> } | null): CardDisplay {
  const gateId8 = toolCall?.name === "ask_user" ? gateFixId(toolCall.input) : null;
  if (gateId8 && latestTrialCard(messages, gateId8)) return "hosted";
  return foldedCardIds(messages).has(messageId) ? "folded" : "full";
}

function gateFixId(input: Record<string, unknown> | undefined): string | null {
  const gate = obj(input?.gate);
  const id8 = str(gate.id8) || /-([0-9a-f]{8})$/.exec(str(gate.branch))?.[1] || "";
  return /^[0-9a-f]{8}$/.test(id8) ? id8 : null;
}

export interface FoldedSummary {
  kind: string;
  clock: string;
  mark: "✗" | "⏳" | "✓";
  cause: string;
}

const anyState = (nodes: CardLike["nodes"], state: string): boolean =>
  (nodes ?? []).some((n) => n.state === state || anyState(n.children as CardLike["nodes"], state));
const firstNote = (nodes: CardLike["nodes"]): string => {
  for (const n of nodes ?? []) {
    if (n.note) return n.note;
    const inner = firstNote(n.children as CardLike["nodes"]);
    if (inner) return inner;
  }
  return "";
};

/** What a folded card shows: its kind, its start time, a mark and its cause. */
export function foldedSummary(card: CardLike): FoldedSummary {
  const kind = (card.title ?? "").trim().split(/\s+/)[0] ?? "";
  const d = card.startedAtMs != null ? new Date(card.startedAtMs) : null;
  const clock = d ? `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}` : "";
  const failed = !!card.failure || card.reread?.tone === "failed" || anyState(card.nodes, "failed");
  const mark = failed ? "✗" : anyState(card.nodes, "running") || anyState(card.nodes, "waiting") ? "⏳" : "✓";
  return { kind, clock, mark, cause: card.reread?.text || card.failure || firstNote(card.nodes) };
}
