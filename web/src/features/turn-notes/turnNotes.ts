// Small companions of the message list: the time breakdown of a finished turn, the notes that
// announce the files sent with a user message, and the icon of a sent file.
import { createSystemMessage, type TranscriptMessage } from "$features/chat";
import { aggregateThroughput, formatRate, type Latency } from "$features/call-metrics";

export interface TurnTiming {
  totalMs: number;
  ttfcMs?: number;
  interchunk?: { gap_p50_ms?: number; gap_p90_ms?: number; gap_p100_ms?: number };
  llmMs: number;
  rounds: number;
  systemMs: number;
  toolCount: number;
  waitMs: number;
  clientMs: number;
}

export interface TimingRound {
  model?: string;
  latency?: Latency;
  outputTokens: number;
}

const known = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** "650ms" below a second, "12.3s" from a second on. */
export const formatTurnMs = (ms: number): string => (Math.abs(ms) < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`);

const line = (label: string, value: string) => label.padEnd(9) + value;

export function turnTimingLines(timing: TurnTiming, firstLatency?: Latency | null, rounds?: TimingRound[] | null): string[] {
  const lines = [line("Σ", formatTurnMs(timing.totalMs))];
  if (known(timing.ttfcMs)) lines.push(line("TTFC cli", formatTurnMs(timing.ttfcMs)));
  const server = firstLatency?.ttfcStatus === "measured" && known(firstLatency.ttfcMs) ? firstLatency.ttfcMs : null;
  let be = server === null ? "—" : formatTurnMs(server);
  if (server !== null && known(timing.ttfcMs)) be += ` (écart ${formatTurnMs(timing.ttfcMs - server)})`;
  lines.push(line("TTFC be", be));
  const throughput = rounds && rounds.length ? aggregateThroughput(rounds) : null;
  lines.push(line("débit", formatRate(throughput && "tokensPerSecond" in throughput ? throughput.tokensPerSecond : null)));
  const gaps = timing.interchunk;
  if (known(gaps?.gap_p50_ms)) lines.push(line("chunk50", formatTurnMs(gaps.gap_p50_ms)));
  if (known(gaps?.gap_p90_ms)) lines.push(line("chunk90", formatTurnMs(gaps.gap_p90_ms)));
  if (known(gaps?.gap_p100_ms)) lines.push(line("chunkMax", formatTurnMs(gaps.gap_p100_ms)));
  lines.push(line("LLM", formatTurnMs(timing.llmMs) + (timing.rounds > 1 ? ` ×${timing.rounds}` : "")));
  lines.push(line("système", formatTurnMs(timing.systemMs) + (timing.toolCount > 0 ? ` ×${timing.toolCount}` : "")));
  lines.push(line("attente", formatTurnMs(timing.waitMs)));
  lines.push(line("client", formatTurnMs(timing.clientMs)));
  return lines;
}

export interface Attachment {
  name: string;
  path?: string;
  meta: string;
  state?: "error" | "unread";
}

/** Announces the files of the next user message; an empty list adds no `attachments` field. */
export function appendAttachmentNote(store: { messages: TranscriptMessage[] }, text: string, attachments: Attachment[]): void {
  const note = createSystemMessage(text);
  if (attachments.length > 0) note.attachments = attachments;
  store.messages = [...store.messages, note];
}

/** The attachments of the system notes right before message `index`, older note first. */
export function attachmentsBefore(messages: readonly TranscriptMessage[], index: number): Attachment[] {
  let start = index;
  while (start > 0 && messages[start - 1]?.type === "system") start -= 1;
  return messages.slice(start, index).flatMap((m) => (Array.isArray(m.attachments) ? (m.attachments as Attachment[]) : []));
}

const ICONS: Array<[string, string[]]> = [
  ["▦", ["xls", "xlsx", "xlsm", "ods", "numbers", "csv", "tsv", "sqlite", "sqlite3", "db", "parquet"]],
  ["◫", ["eml", "msg"]],
  ["▣", ["ics"]],
  ["▭", ["ppt", "pptx", "odp", "key"]],
];

export function fileIcon(name: string): string {
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  return ICONS.find(([, exts]) => exts.includes(ext))?.[0] ?? "▤";
}

/** "table" in a normal tab, "cargo" in a tab shown as a side-by-side panel. */
export function toolLayout(tabId: string | null, vsMode: { active: boolean; panelTabIds: readonly string[] } | null | undefined): "table" | "cargo" {
  return vsMode?.active && tabId && vsMode.panelTabIds.includes(tabId) ? "cargo" : "table";
}
