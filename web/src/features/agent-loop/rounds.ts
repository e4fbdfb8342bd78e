// The round bookkeeping of a conversation: which message anchors each model round, the context
// size and payload breakdown of the round before, and the rounds numbered within each user turn.
// The transcript and the chat store both read their rounds from here.
import { contextOf, type NormalizedUsage } from "$features/call-metrics";

type Id = number | string;

export interface RoundMessage {
  id: Id;
  type: string;
  content: string;
  usage?: unknown;
  prices?: unknown;
  costUsd?: unknown;
  payloadBreakdown?: unknown;
  hidden?: unknown;
  hideWhileStreaming?: unknown;
  streaming?: unknown;
}

export interface Round {
  anchor_id: Id;
  round_index: number;
  usage: NormalizedUsage;
  prices: unknown | null;
  cost_usd: number | null;
  prev_context: number | null;
}

/** Neither hidden nor hidden while its reply streams. */
export const isShownMessage = (m: RoundMessage): boolean => !m.hidden && !(m.hideWhileStreaming && m.streaming);

const isEmptyText = (m: RoundMessage) => typeof m.content !== "string" || !m.content.trim();

export interface RoundScan {
  /** Assistant message id → the id of the message its round is drawn at. */
  anchorOf: Map<Id, Id>;
  /** Assistant message id → the context size of the round before it. */
  prevContext: Map<Id, number>;
  /** Assistant message id → the last non-empty payload breakdown seen before it. */
  prevBreakdown: Map<Id, unknown>;
  /** Assistant message id → its round, numbered from 1 within each user turn; hidden messages are skipped. */
  rounds: Map<Id, Round>;
}

/**
 * Every round figure of a conversation in one pass that reads of each message only what its
 * kind needs: a long conversation held as reactive state is read once, not once per figure.
 */
export function scanRounds(messages: readonly RoundMessage[]): RoundScan {
  const anchorOf = new Map<Id, Id>();
  const prevContext = new Map<Id, number>();
  const prevBreakdown = new Map<Id, unknown>();
  const rounds = new Map<Id, Round>();
  let context: number | null = null;
  let breakdown: unknown = null;
  let index = 0;
  // A round that only called tools shows at its first tool, if one comes before the next round.
  let waiting: Id | null = null;
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i]!;
    const type = m.type;
    if (type === "user") {
      if (isShownMessage(m)) index = 0;
      continue;
    }
    if (type === "tool") {
      if (waiting !== null) {
        anchorOf.set(waiting, m.id);
        const round = rounds.get(waiting);
        if (round) round.anchor_id = m.id;
        waiting = null;
      }
      continue;
    }
    const usage = type === "assistant" ? m.usage : null;
    if (!usage || typeof usage !== "object") continue;
    const id = m.id;
    anchorOf.set(id, id);
    waiting = isEmptyText(m) ? id : null;
    if (context !== null) prevContext.set(id, context);
    context = contextOf(usage as NormalizedUsage);
    if (breakdown !== null) prevBreakdown.set(id, breakdown);
    const b = m.payloadBreakdown;
    if (b && typeof b === "object" && Object.keys(b).length) breakdown = b;
    if (!isShownMessage(m)) continue;
    rounds.set(id, {
      anchor_id: id,
      round_index: ++index,
      usage: usage as NormalizedUsage,
      prices: m.prices ?? null,
      cost_usd: typeof m.costUsd === "number" && Number.isFinite(m.costUsd) ? m.costUsd : null,
      prev_context: prevContext.get(id) ?? null,
    });
  }
  return { anchorOf, prevContext, prevBreakdown, rounds };
}

export const roundAnchorOf = (messages: readonly RoundMessage[]): Map<Id, Id> => scanRounds(messages).anchorOf;

/** Anchor message id → round number (from 0 across the conversation). */
export function roundAnchors(messages: readonly RoundMessage[]): Map<Id, number> {
  const out = new Map<Id, number>();
  let round = 0;
  for (const anchor of roundAnchorOf(messages).values()) out.set(anchor, round++);
  return out;
}

export const previousContext = (messages: readonly RoundMessage[]): Map<Id, number> => scanRounds(messages).prevContext;
export const previousBreakdown = (messages: readonly RoundMessage[]): Map<Id, unknown> => scanRounds(messages).prevBreakdown;
export const roundsByMessage = (messages: readonly RoundMessage[]): Map<Id, Round> => scanRounds(messages).rounds;

/** The rounds in conversation order. */
export const roundsOf = (messages: readonly RoundMessage[]): Round[] => [...roundsByMessage(messages).values()];
