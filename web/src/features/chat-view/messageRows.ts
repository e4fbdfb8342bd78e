// What the rows of a turn read off their messages: the timing rail's title, the round a row
// is drawn at, the attachments, the injected files and the folds of their blocks.
import type { TranscriptMessage } from "$features/chat";
import type { DictationSummary } from "$features/context-metrics";
import { turnTimingLines, type TurnTiming } from "$features/turn-notes";
import { turnRows, type InjectedFile, type Turn } from "$features/transcript";

export function timingTitle(m: TranscriptMessage, turn: Turn, rails: boolean): string | undefined {
  if (!rails || !m.turnTiming) return undefined;
  const rounds = turn.rounds.every((r) => r.latency) ? turn.rounds.map((r) => ({ model: r.model, latency: r.latency, outputTokens: r.usage.tok_out })) : null;
  return turnTimingLines(m.turnTiming as TurnTiming, turn.rounds[0]?.latency ?? null, rounds).join("\n");
}

/** A round whose reply has no text is drawn at its first tool message. */
export const roundAnchor = (turn: Turn, m: TranscriptMessage, tools: TranscriptMessage[], live: TranscriptMessage | null): TranscriptMessage =>
  turn.msgIdToRoundIdx.has(m.id) ? m : (tools[0] ?? live ?? m);

export function roundOf(turn: Turn, m: TranscriptMessage | null) {
  const i = m ? turn.msgIdToRoundIdx.get(m.id) : undefined;
  return i === undefined ? null : { index: i, round: turn.rounds[i]! };
}

export const dictationsOf = (m: TranscriptMessage): DictationSummary[] => (Array.isArray(m.dictation) ? (m.dictation as DictationSummary[]) : []);
export const imagesOf = (m: TranscriptMessage) => (Array.isArray(m.images) && m.images.length ? (m.images as any[]) : null);
export const injectedFiles = (m: TranscriptMessage): InjectedFile[] => (Array.isArray(m.contextFiles) ? (m.contextFiles as InjectedFile[]) : []);

/** The key of the turn's last reply row that ran tools. */
export const lastPairWithTools = (turn: Turn): string | null =>
  turnRows(turn.msgs).findLast((r) => r.kind === "pair" && r.tools.length > 0)?.key ?? null;

/** A fold opened or closed: the set without the id if it held it, else with it. */
export function toggled<T>(set: ReadonlySet<T>, id: T): Set<T> {
  const next = new Set(set);
  if (!next.delete(id)) next.add(id);
  return next;
}
