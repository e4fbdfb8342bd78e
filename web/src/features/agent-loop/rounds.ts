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

const withUsage = (m: RoundMessage): m is RoundMessage & { usage: NormalizedUsage } => m.type === "assistant" && !!m.usage && typeof m.usage === "object";

/** Neither hidden nor hidden while its reply streams. */
export const isShownMessage = (m: RoundMessage): boolean => !m.hidden && !(m.hideWhileStreaming && m.streaming);

const isEmptyText = (m: RoundMessage) => typeof m.content !== "string" || !m.content.trim();

/** Assistant message id → the id of the message its round is drawn at. */
export function roundAnchorOf(messages: readonly RoundMessage[]): Map<Id, Id> {
  const out = new Map<Id, Id>();
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i]!;
    if (!withUsage(m)) continue;
    let anchor = m.id;
    // A round that only called tools shows at its first tool.
    if (isEmptyText(m)) {
      for (let j = i + 1; j < messages.length && !withUsage(messages[j]!); j++)
        if (messages[j]!.type === "tool") {
          anchor = messages[j]!.id;
          break;
        }
    }
    out.set(m.id, anchor);
  }
  return out;
}

/** Anchor message id → round number (from 0 across the conversation). */
export function roundAnchors(messages: readonly RoundMessage[]): Map<Id, number> {
  const out = new Map<Id, number>();
  let round = 0;
  for (const anchor of roundAnchorOf(messages).values()) out.set(anchor, round++);
  return out;
}

/** Assistant message id → the context size of the round before it. */
export function previousContext(messages: readonly RoundMessage[]): Map<Id, number> {
  const out = new Map<Id, number>();
  let prev: number | null = null;
  for (const m of messages) {
    if (!withUsage(m)) continue;
    if (prev !== null) out.set(m.id, prev);
    prev = contextOf(m.usage);
  }
  return out;
}

/** Assistant message id → the last non-empty payload breakdown seen before it. */
export function previousBreakdown(messages: readonly RoundMessage[]): Map<Id, unknown> {
  const out = new Map<Id, unknown>();
  let last: unknown = null;
  for (const m of messages) {
    if (!withUsage(m)) continue;
    if (last !== null) out.set(m.id, last);
    const b = m.payloadBreakdown;
    if (b && typeof b === "object" && Object.keys(b).length) last = b;
  }
  return out;
}

/** Assistant message id → its round, numbered from 1 within each user turn; hidden messages are skipped. */
export function roundsByMessage(messages: readonly RoundMessage[]): Map<Id, Round> {
  const anchorOf = roundAnchorOf(messages);
  const prevContext = previousContext(messages);
  const out = new Map<Id, Round>();
  let index = 0;
  for (const m of messages) {
    if (!isShownMessage(m)) continue;
    if (m.type === "user") {
      index = 0;
      continue;
    }
    if (!withUsage(m)) continue;
    out.set(m.id, {
      anchor_id: anchorOf.get(m.id) ?? m.id,
      round_index: ++index,
      usage: m.usage,
      prices: m.prices ?? null,
      cost_usd: typeof m.costUsd === "number" && Number.isFinite(m.costUsd) ? m.costUsd : null,
      prev_context: prevContext.get(m.id) ?? null,
    });
  }
  return out;
}

/** The rounds in conversation order. */
export const roundsOf = (messages: readonly RoundMessage[]): Round[] => [...roundsByMessage(messages).values()];
