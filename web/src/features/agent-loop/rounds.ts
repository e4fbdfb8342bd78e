// The round bookkeeping of a conversation: which message anchors each model round, the context
// size and payload breakdown of the round before, and the rounds numbered within each user turn.
import { contextOf, type NormalizedUsage } from "$features/call-metrics";

export interface RoundMessage {
  id: number | string;
  type: string;
  content: string;
  usage?: unknown;
  prices?: unknown;
  costUsd?: unknown;
  payloadBreakdown?: unknown;
  hidden?: boolean;
  /** Hidden while its reply streams. */
  streamHidden?: boolean;
}

export interface Round {
  anchor_id: number | string;
  round_index: number;
  usage: NormalizedUsage;
  prices: unknown | null;
  cost_usd: number | null;
  prev_context: number | null;
}

const withUsage = (m: RoundMessage): m is RoundMessage & { usage: NormalizedUsage } => m.type === "assistant" && !!m.usage && typeof m.usage === "object";

/** Message id → round number (from 0 across the conversation). */
export function roundAnchors(messages: readonly RoundMessage[]): Map<number | string, number> {
  const out = new Map<number | string, number>();
  let round = 0;
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i]!;
    if (!withUsage(m)) continue;
    let anchor: number | string = m.id;
    if (!m.content.trim()) {
      for (let j = i + 1; j < messages.length && !withUsage(messages[j]!); j++)
        if (messages[j]!.type === "tool") {
          anchor = messages[j]!.id;
          break;
        }
    }
    out.set(anchor, round++);
  }
  return out;
}

/** Assistant message id → the context size of the round before it. */
export function previousContext(messages: readonly RoundMessage[]): Map<number | string, number> {
  const out = new Map<number | string, number>();
  let prev: number | null = null;
  for (const m of messages) {
    if (!withUsage(m)) continue;
    if (prev !== null) out.set(m.id, prev);
    prev = contextOf(m.usage);
  }
  return out;
}

/** Assistant message id → the last payload breakdown seen before it. */
export function previousBreakdown(messages: readonly RoundMessage[]): Map<number | string, unknown> {
  const out = new Map<number | string, unknown>();
  let last: unknown = null;
  let first = true;
  for (const m of messages) {
    if (!withUsage(m)) continue;
    if (!first && last !== null) out.set(m.id, last);
    first = false;
    const b = m.payloadBreakdown;
    if (b && typeof b === "object" && Object.keys(b).length) last = b;
  }
  return out;
}

/** The rounds, numbered from 1 within each user turn; hidden messages are skipped. */
export function roundsOf(messages: readonly RoundMessage[]): Round[] {
  const anchors = roundAnchors(messages);
  const prevContext = previousContext(messages);
  const anchorOf = new Map<number | string, number | string>();
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i]!;
    if (!withUsage(m)) continue;
    if (anchors.has(m.id)) anchorOf.set(m.id, m.id);
    else for (let j = i + 1; j < messages.length; j++) if (anchors.has(messages[j]!.id)) {
      anchorOf.set(m.id, messages[j]!.id);
      break;
    }
  }
  const out: Round[] = [];
  let index = 0;
  for (const m of messages) {
    if (m.hidden || m.streamHidden) continue;
    if (m.type === "user") {
      index = 0;
      continue;
    }
    if (!withUsage(m)) continue;
    out.push({
      anchor_id: anchorOf.get(m.id) ?? m.id,
      round_index: ++index,
      usage: m.usage,
      prices: m.prices ?? null,
      cost_usd: typeof m.costUsd === "number" ? m.costUsd : null,
      prev_context: prevContext.get(m.id) ?? null,
    });
  }
  return out;
}
