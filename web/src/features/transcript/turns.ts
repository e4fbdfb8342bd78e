// The conversation as the message list draws it: visible messages grouped into turns with their
// model rounds, the rows of a turn (tool runs hosted beside the text that announced them), and
// which card each row gets.
import type { TranscriptMessage } from "$features/chat";
import { sumUsage, type NormalizedUsage, type Prices, type Latency } from "$features/call-metrics";
import { isShownMessage, scanRounds, type Round } from "$features/agent-loop";
import { benchRunMode, hasBuildMarkers, isBuildRun, isRawBuildCommand } from "$features/timeline";

type Msg = TranscriptMessage;

export interface ToolEventLike {
  id: string;
  name: string;
  status: string;
  input?: Record<string, unknown>;
  result?: string;
  html?: string;
  isError?: boolean;
  background?: boolean;
  [field: string]: unknown;
}

export const toolEventOf = (m: Msg): ToolEventLike | null => (m.toolEvent && typeof m.toolEvent === "object" ? (m.toolEvent as ToolEventLike) : null);

export const isVisible = (m: Msg): boolean => isShownMessage(m);

const hasText = (m: Msg) => m.type === "assistant" && (!!m.content || !!m.streaming || !!m.interrupted);

export interface TurnRound {
  /** The message the round is drawn at: its own, or the first tool of a round without text. */
  anchorId: number | string;
  /** From 1 within its user turn. */
  roundIndex: number;
  usage: NormalizedUsage;
  prices?: Prices;
  costUsd: number;
  durationMs?: number;
  contextLimit?: number;
  latency?: Latency;
  model?: string;
  clientTtfcMs?: number;
  prevContext?: number;
  breakdown?: unknown;
  prevBreakdown?: unknown;
}

export interface Turn {
  key: number;
  msgs: Msg[];
  indices: number[];
  meta: Msg | null;
  usage: NormalizedUsage | null;
  costUsd: number;
  rounds: TurnRound[];
  /** Anchor message id → index in `rounds`. */
  msgIdToRoundIdx: Map<number | string, number>;
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const nonEmpty = (b: unknown) => !!b && typeof b === "object" && Object.keys(b).length > 0;

function turnRound(m: Msg, round: Round, prevBreakdown: unknown): TurnRound {
  const timing = m.turnTiming as { ttfcMs?: number } | undefined;
  return {
    anchorId: round.anchor_id,
    roundIndex: round.round_index,
    usage: round.usage,
    prices: (round.prices as Prices | null) ?? undefined,
    costUsd: round.cost_usd ?? 0,
    durationMs: num(m.roundDurationMs),
    contextLimit: num(m.contextLimit),
    latency: m.roundLatency as Latency | undefined,
    model: typeof m.modelUsed === "string" ? m.modelUsed : undefined,
    clientTtfcMs: num(timing?.ttfcMs),
    prevContext: round.prev_context ?? undefined,
    breakdown: nonEmpty(m.payloadBreakdown) ? m.payloadBreakdown : undefined,
    prevBreakdown: prevBreakdown ?? undefined,
  };
}

/** A new turn at every visible user message; what comes before the first one is one turn. */
export function buildTurns(messages: readonly Msg[]): Turn[] {
  const { rounds, prevBreakdown } = scanRounds(messages);
  const turns: Turn[] = [];
  messages.forEach((m, index) => {
    if (!isVisible(m)) return;
    if (turns.length === 0 || m.type === "user") {
      turns.push({ key: m.id, msgs: [], indices: [], meta: null, usage: null, costUsd: 0, rounds: [], msgIdToRoundIdx: new Map() });
    }
    const turn = turns.at(-1)!;
    turn.msgs.push(m);
    turn.indices.push(index);
    const round = rounds.get(m.id);
    if (round) {
      turn.msgIdToRoundIdx.set(round.anchor_id, turn.rounds.length);
      turn.rounds.push(turnRound(m, round, prevBreakdown.get(m.id)));
    }
  });
  for (const turn of turns) {
    const assistants = turn.msgs.filter((m) => m.type === "assistant");
    turn.meta = assistants.findLast((m) => m.usage) ?? assistants.findLast((m) => m.turnTiming) ?? null;
    turn.usage = turn.rounds.length ? sumUsage(turn.rounds.map((r) => r.usage)) : null;
    turn.costUsd = turn.rounds.reduce((t, r) => t + r.costUsd, 0);
  }
  return turns;
}

/** Rank of each tool call counted from the end of the conversation, 0 for the latest. */
export function toolRanks(messages: readonly Msg[]): Map<number, number> {
  const ranks = new Map<number, number>();
  let rank = 0;
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]!.type === "tool" && toolEventOf(messages[i]!)) ranks.set(messages[i]!.id, rank++);
  return ranks;
}

/** Index of the message after which the bot's logo stands, or -1. */
export function lastDisplayableIndex(messages: readonly Msg[]): number {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (m.type === "tool" && toolEventOf(m)) return i;
    if (hasText(m)) return i;
    if (m.type === "system" && !m.hidden) return i;
    if (m.type === "error") return i;
  }
  return -1;
}

/** A build run's row: the repository's build script, or any other build command ("raw-shell"). */
const buildRowOf = (command: string, output: string): RowCard | null =>
  isBuildRun({ command, hasBuildMarkers: hasBuildMarkers(output) }) ? (isRawBuildCommand(command) ? "raw-shell" : "build") : null;

export type RowCard =
  | "build"
  | "background-shell"
  | "raw-shell"
  | "live-shell"
  | "agent"
  | "tool"
  | "merge"
  | "timeline"
  | "card"
  | "attachments"
  | "context-metric"
  | "catalogue-metric"
  | "wake"
  | "system"
  | "user"
  | "assistant"
  | "error";

/** Which card a row gets; the card components take the message as it is. */
export function cardFor(m: Msg): RowCard {
  if (m.type === "tool") {
    const ev = toolEventOf(m);
    if (!ev) return "tool";
    const command = typeof ev.input?.command === "string" ? ev.input.command : "";
    if (ev.name === "run_bash") {
      const build = ev.guardRefused ? null : buildRowOf(command, String(ev.result ?? ""));
      if (build) return build;
      if (ev.background || ev.input?.background === true || typeof ev.bgId === "string") return "background-shell";
    }
    if (ev.name === "build") return "build";
    if (ev.name === "spawn_agent") return "agent";
    return "tool";
  }
  if (m.type === "system") {
    const live = m.bashLive as { command?: string; finalOutput?: string } | undefined;
    if (live) {
      const build = buildRowOf(live.command ?? "", live.finalOutput ?? "");
      if (build) return build;
      return "live-shell";
    }
    if (m.timelineCard || m.mergeCard) return m.mergeCard ? "merge" : "timeline";
    if (m.format === "card") return "card";
    if (Array.isArray(m.attachments) && m.attachments.length) return "attachments";
    if (m.contextFiles) return "context-metric";
    if (m.content.startsWith("📚 Catalogue doc listé")) return "catalogue-metric";
    if (m.content.startsWith("⏰")) return "wake";
    return "system";
  }
  if (m.type === "user" || m.type === "assistant" || m.type === "error") return m.type;
  return "system";
}

const TABLE_STATUSES = new Set(["success", "rejected", "error"]);

/** A tool call that sits in a tool table rather than in a card of its own. */
export function isTableTool(m: Msg): boolean {
  const ev = toolEventOf(m);
  if (m.type !== "tool" || !ev || ev.name === "ask_user" || ev.name === "spawn_agent" || ev.html) return false;
  // A bench run keeps its own card, where its step timeline is drawn.
  if (benchRunMode(ev)) return false;
  return cardFor(m) === "tool";
}

export type TurnRow =
  | { kind: "pair"; key: string; text: Msg | null; tools: Msg[]; live: Msg | null }
  | { kind: "single"; key: string; m: Msg };

/** The rows of a turn in the table layout: runs of finished tool calls join the text before them. */
export function turnRows(msgs: readonly Msg[]): TurnRow[] {
  const rows: TurnRow[] = [];
  type Pair = Extract<TurnRow, { kind: "pair" }>;
  let open = null as Pair | null;
  const close = () => {
    if (!open) return;
    const first = open.text ?? open.tools[0] ?? open.live!;
    open.key = `pair:${first.id}`;
    rows.push(open);
    open = null;
  };
  const pair = (text: Msg | null) => (open = { kind: "pair", key: "", text, tools: [], live: null });
  for (const m of msgs) {
    if (m.type === "assistant") {
      if (!hasText(m)) continue;
      close();
      pair(m);
    } else if (isTableTool(m) && TABLE_STATUSES.has(toolEventOf(m)!.status)) {
      if (!open || open.live) {
        close();
        pair(null);
      }
      open!.tools.push(m);
    } else if (isTableTool(m) && toolEventOf(m)!.status === "pending") {
      if (!open || open.live) {
        close();
        pair(null);
      }
      open!.live = m;
    } else {
      close();
      rows.push({ kind: "single", key: `msg:${m.id}`, m });
    }
  }
  close();
  return rows;
}

// ---- Row details ----

/** The classes of a repair-workflow gate message, or null for any other text. */
export function gateClass(text: string): "gate-done" | "gate-start" | "gate-action" | null {
  if (!/ke-fix@\d+\.\d+\.\d+/.test(text)) return null;
  const line = text.split("\n").find((l) => /^\s*(🚦|🏁)/u.test(l) && /is\/\S*\d/.test(l));
  if (!line) return null;
  if (line.trimStart().startsWith("🏁")) return "gate-done";
  return /→\s*DÉMARRAGE/i.test(text) ? "gate-start" : "gate-action";
}

/** The parts of a user text around its command span. */
export function commandParts(text: string, span: unknown): { before: string; command: string; after: string } | null {
  const s = span as { start?: unknown; end?: unknown } | null;
  if (!s || typeof s.start !== "number" || typeof s.end !== "number" || s.start < 0 || s.end <= s.start || s.end > text.length) return null;
  return { before: text.slice(0, s.start), command: text.slice(s.start, s.end), after: text.slice(s.end) };
}

export interface ContextInjection {
  tokens: number | null;
  label: string;
}

/** The token count and the label of a context-injection note. */
export function contextInjection(text: string): ContextInjection {
  const match = /~\s*([\d\s.,\u202f\u00a0]+?)\s*tokens?\b/i.exec(text);
  const tokens = match ? Number(match[1]!.replace(/[\s.,\u202f\u00a0]/g, "")) : null;
  let label = (match ? text.replace(match[0], "") : text).replace(/\s*·\s*/g, " ").replace(/\s+/g, " ").trim();
  const onDemand = "(lecture à la demande via read_file)";
  if (label.endsWith(onDemand)) label = `${label.slice(0, -onDemand.length).trim()} · ${onDemand}`;
  return { tokens: Number.isFinite(tokens) ? tokens : null, label };
}

export const frenchNumber = (n: number): string => new Intl.NumberFormat("fr-FR").format(n);

export interface InjectedFile {
  path: string;
  chars: number;
  estimatedTokens: number;
  skipped?: boolean;
  keptPath?: string;
}

export function injectedFileTitle(f: InjectedFile): string {
  const tail = `${frenchNumber(f.chars)} caractères · ~${frenchNumber(f.estimatedTokens)} tokens`;
  return f.skipped
    ? `${f.path} · non injecté (doublon de contenu) · conservé via ${f.keptPath ?? ""} · ${tail}`
    : `${f.path} · ${tail}`;
}

export const lastSegments = (path: string): string => path.split("/").filter(Boolean).slice(-2).join("/");

export const filesChip = (count: number): string => `${count} fichier${count > 1 ? "s" : ""} injecté${count > 1 ? "s" : ""}`;

export interface ErrorAction {
  label: string;
  kind: "login" | "mic-settings";
}

const MIC_CODES = new Set(["mic_denied", "mic_no_audio", "mic_process_audio_unavailable"]);

export function errorAction(code: unknown, windows: boolean): ErrorAction | null {
  if (code === "mic_api_key_missing") return { label: "→ Se connecter", kind: "login" };
  if (typeof code === "string" && MIC_CODES.has(code))
    return {
      label: windows ? "→ Ouvrir les Paramètres → Confidentialité → Microphone" : "→ Ouvrir Réglages système → Confidentialité → Micro",
      kind: "mic-settings",
    };
  return null;
}

/** The synthetic web-search event of a finished reply with grounding sources. */
export function webSearchEvent(m: Msg): ToolEventLike | null {
  if (m.streaming || !Array.isArray(m.groundingSources) || m.groundingSources.length === 0) return null;
  const queries = Array.isArray(m.webSearchQueries) ? m.webSearchQueries.filter((q): q is string => typeof q === "string") : [];
  return { id: `web-${m.id}`, name: "web_search", input: { query: queries.join(" · ") }, status: "success" };
}

/** "14:03:27": the footer time of a reply. */
export const footerTime = (at: unknown): string => {
  const date = new Date(typeof at === "number" ? at : Date.now());
  return date.toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
};
