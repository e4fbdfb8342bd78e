// The figures, words and folding rules of the tool cards in the transcript: durations and token
// weights with their grades, status words, guard blocks, activity grouping, the per-conversation
// expansion state, rankings and sub-agent labels.
import type { TranscriptMessage } from "$features/chat";
import { benchRunMode, hasBuildMarkers, isBuildRun, isKeFixBuildCommand } from "$features/timeline";

export interface ToolEvent {
  id: string;
  name: string;
  input?: Record<string, unknown>;
  status: string;
  isError?: boolean;
  result?: string;
  durationMs?: number;
  startedAt?: number;
  html?: string;
  groundingSources?: unknown[];
  guardRefused?: boolean;
  resultTokensOverride?: number;
  [k: string]: unknown;
}

export const LIVE_STATUSES = new Set(["pending", "pending_approval"]);

// --- durations and tokens -------------------------------------------------------------------

export function callDurationMs(ev: ToolEvent, now = Date.now()): number | null {
  if (typeof ev.durationMs === "number" && Number.isFinite(ev.durationMs)) return ev.durationMs;
  if (LIVE_STATUSES.has(ev.status) && typeof ev.startedAt === "number") return Math.max(0, now - ev.startedAt);
  return null;
}

export type DurationGrade = "none" | "subtle" | "normal" | "strong";
export function durationGrade(ms: number | null, toolName: string): DurationGrade {
  if (ms === null || !Number.isFinite(ms) || ms <= 0) return "none";
  if (ms < 1000) return "subtle";
  if (ms <= 5000 || toolName === "run_bash") return "normal";
  return "strong";
}

export const tokenEstimate = (chars: number): number => Math.max(0, Math.round(chars / 3.5));

export function callTokens(ev: ToolEvent): number {
  const o = ev.resultTokensOverride;
  if (typeof o === "number" && Number.isFinite(o)) return Math.max(0, Math.round(o));
  return typeof ev.result === "string" ? tokenEstimate(ev.result.length) : 0;
}

/** Cost of the tokens at an input price per million, in cents; none without a price or tokens. */
export function costCents(tokens: number, inputPricePerMillion: number | null | undefined): number | null {
  if (!(tokens > 0) || typeof inputPricePerMillion !== "number" || !Number.isFinite(inputPricePerMillion)) return null;
  return ((tokens * inputPricePerMillion) / 1_000_000) * 100;
}

export const formatCents = (cents: number): string => `${Number(cents.toFixed(2)).toString().replace(".", ",")} cts`;

export type TokenGrade = "none" | "subtle" | "normal" | "strong" | "warn" | "hot" | "critical";
export function tokenGrade(tokens: number): TokenGrade {
  if (!(tokens > 0)) return "none";
  if (tokens < 1000) return "subtle";
  if (tokens < 10_000) return "normal";
  if (tokens < 20_000) return "strong";
  if (tokens < 30_000) return "warn";
  if (tokens < 40_000) return "hot";
  return "critical";
}

export function formatTokens(tokens: number): string {
  if (!(tokens > 0)) return "-";
  if (tokens < 1000) return String(Math.round(tokens));
  if (tokens < 10_000) return `${(tokens / 1000).toFixed(1).replace(".", ",")}K`;
  return `${Math.round(tokens / 1000)}K`;
}

/** "≈<n> tok", empty for nothing. */
export const tokenGauge = (tokens: number): string => (tokens > 0 ? `≈${formatTokens(tokens)} tok` : "");

export function formatDuration(ms: number | null): string {
  if (ms === null || typeof ms !== "number" || Number.isNaN(ms)) return "";
  if (!(ms > 0)) return "-";
  const s = Math.round(ms / 100) / 10;
  if (s < 1) return ` .${Math.round(s * 10)}s`;
  if (s < 10) return `${s.toFixed(1)}s`;
  if (s < 1000) return `${Math.round(s)}s`;
  const m = Math.round(s / 60);
  if (m < 1000) return `${m}m`;
  const h = Math.round(s / 3600);
  if (h < 1000) return `${h}h`;
  return `${Math.min(999, Math.round(s / 86_400))}j`;
}

// --- status words and guards ----------------------------------------------------------------

const GUARD_MARKS = [
  "🛑 Doc-selection BLOQUANTE",
  "🛑 ke-fix preflight→worktree-first",
  "🛑 Refus d'exécution du tool",
  "🛑 edit_file BLOQUÉ",
  "🛑 create_file BLOQUÉ",
  "checkout MAIN, pas le worktree d'isolation",
];
export const BUILD_REFUSED_MARK = "Build direct refusé par Zentrova PreToolUse.";

const failed = (ev: ToolEvent) => ev.isError === true || ev.status === "error";

export const isGuardBlock = (ev: ToolEvent): boolean => failed(ev) && typeof ev.result === "string" && GUARD_MARKS.some((m) => ev.result!.includes(m));

export function guardSummary(ev: ToolEvent): string {
  const first = (ev.result ?? "").split("\n")[0]!.replace(/^[🛑\s]+/u, "");
  return first || "Garde ke-fix";
}

export const isBuildRefusal = (ev: ToolEvent): boolean => ev.name === "run_bash" && failed(ev) && (ev.result ?? "").includes(BUILD_REFUSED_MARK);

export function statusWord(ev: ToolEvent): string {
  if (isGuardBlock(ev)) return "bloqué";
  switch (ev.status) {
    case "pending_approval":
      return ev.name === "ask_user" ? "en attente…" : "autorisation…";
    case "pending":
      return "en cours…";
    case "interrupted":
      return "interrompu";
    case "success": {
      if (ev.name === "run_bash") {
        const code = /exit=(-?\d+)/.exec(ev.result ?? "")?.[1];
        return code === undefined ? "" : `exit ${code}`;
      }
      if (ev.name === "web_search") {
        const n = Array.isArray(ev.groundingSources) ? ev.groundingSources.length : 0;
        return `${n} ${n === 1 ? "source" : "sources"}`;
      }
      return "";
    }
    case "error":
      return "erreur";
    case "rejected":
      return ev.name === "ask_user" ? "passé" : "refusé";
    default:
      return ev.status;
  }
}

// --- expansion state ------------------------------------------------------------------------

export interface ToolViewState {
  level: number;
  expandTick: number;
  collapseTick: number;
  groupOpen: Map<string, boolean>;
  bodyOpen: Map<string, boolean>;
}

export type LineDisposition = "intention+appel+sortie" | "intention" | "appel+sortie" | "intention+sortie";

export const groupsOpenAt = (level: number) => level >= 1;
export const ioRowsOpenAt = (level: number) => level >= 2;
export const bodiesOpenAt = (level: number, disposition: LineDisposition) =>
  level >= (disposition === "intention+appel+sortie" || disposition === "intention+sortie" ? 3 : 2);

export const newToolViewState = (): ToolViewState => ({ level: 0, expandTick: 0, collapseTick: 0, groupOpen: new Map(), bodyOpen: new Map() });

/** One level more (at most 3): manual choices are forgotten. */
export function expandAll(s: ToolViewState): void {
  s.level = Math.min(3, s.level + 1);
  s.groupOpen.clear();
  s.bodyOpen.clear();
  s.expandTick += 1;
}

/** One level less (at least 0): manual choices are forgotten. */
export function collapseAll(s: ToolViewState): void {
  s.level = Math.max(0, s.level - 1);
  s.groupOpen.clear();
  s.bodyOpen.clear();
  s.collapseTick += 1;
}

export const levelWasSet = (s: ToolViewState) => s.expandTick + s.collapseTick > 0;

/** The card's open state at creation and after each expand-all or collapse-all. */
export const cardStartsOpen = (ev: ToolEvent, level: number) => isDeliveredArtifact(ev) || level >= 2;

export const isDeliveredArtifact = (ev: ToolEvent) => ev.name === "deliver_artifact" && ev.status === "success";

// --- grouping -------------------------------------------------------------------------------

export interface GroupingOptions {
  /** Tool calls that are builds or bench runs keep their own card. */
  isBuildOrBench?: (ev: ToolEvent) => boolean;
}

/** Builds and bench runs stay apart from the groups. */
export function isBuildCall(ev: ToolEvent): boolean {
  if (ev.name === "build") return true;
  if (ev.name !== "run_bash") return false;
  const command = typeof ev.input?.command === "string" ? ev.input.command : "";
  if (isKeFixBuildCommand(command)) return true;
  const markers = hasBuildMarkers(ev.result ?? "");
  return isBuildRun({ command, hasBuildMarkers: markers }) && (markers || !ev.guardRefused);
}

export function isGroupable(m: TranscriptMessage, options: GroupingOptions = {}): boolean {
  const ev = m.toolEvent as ToolEvent | undefined;
  if (m.type !== "tool" || !ev) return false;
  if (ev.name === "ask_user" || ev.name === "spawn_agent" || ev.html) return false;
  if (isBuildCall(ev) || benchRunMode(ev)) return false;
  return !(options.isBuildOrBench?.(ev) ?? false);
}

const FINISHED = new Set(["success", "rejected", "error"]);

export type ActivityItem =
  | { kind: "pair"; key: string; text: number | null; tools: number[]; live: number | null }
  | { kind: "single"; key: string; index: number };

/** Folds finished tool calls after one assistant sentence into pairs; other messages stand alone. */
export function groupActivity(messages: readonly TranscriptMessage[], options: GroupingOptions = {}): ActivityItem[] {
  const out: ActivityItem[] = [];
  let open: { text: number | null; tools: number[]; live: number | null } | null = null;
  const close = () => {
    if (!open) return;
    const first = open.text ?? open.tools[0] ?? open.live;
    if (first !== null && first !== undefined) out.push({ kind: "pair", key: `pair:${messages[first]!.id}`, ...open });
    open = null;
  };
  messages.forEach((m, i) => {
    const groupable = isGroupable(m, options);
    const status = (m.toolEvent as ToolEvent | undefined)?.status ?? "";
    if (groupable && FINISHED.has(status)) {
      open ??= { text: null, tools: [], live: null };
      open.tools.push(i);
      open.live = null;
      return;
    }
    if (m.type === "assistant") {
      if (m.content || m.interrupted || m.streaming) {
        close();
        open = { text: i, tools: [], live: null };
      }
      return;
    }
    if (groupable && status === "pending" && open) {
      open.live = i;
      return;
    }
    close();
    out.push({ kind: "single", key: String(m.id), index: i });
  });
  close();
  return out;
}

/** The last pair with tools, or none when a pair with only a live member comes first from the end. */
export function lastFinishedPair(items: readonly ActivityItem[]): ActivityItem | null {
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i]!;
    if (item.kind !== "pair") continue;
    if (item.tools.length) return item;
    if (item.live !== null) return null;
  }
  return null;
}

export interface ToolChip {
  name: string;
  count: number;
  hasError: boolean;
}

export function toolChips(events: readonly ToolEvent[]): ToolChip[] {
  const chips = new Map<string, ToolChip>();
  for (const ev of events) {
    const chip = chips.get(ev.name) ?? { name: ev.name, count: 0, hasError: false };
    chip.count += 1;
    chip.hasError ||= failed(ev);
    chips.set(ev.name, chip);
  }
  return [...chips.values()];
}

/** "reason ×n" when every call gives the same reason; else "n outils utilisés". */
export function groupLabel(events: readonly ToolEvent[]): string {
  const why = events.map((ev) => {
    const r = ev.input?.reason ?? ev.input?.description;
    return typeof r === "string" ? r.trim() : "";
  });
  if (why.length && why.every((w) => w !== "" && w === why[0])) return `${why[0]} (${why.length})`;
  return `${events.length} outils utilisés`;
}

// --- rankings -------------------------------------------------------------------------------

export interface RankedCall {
  id: string;
  name: string;
  durationMs: number | null;
  tokens: number;
  messageId: unknown;
}

function ranked(messages: readonly TranscriptMessage[], figure: (r: RankedCall) => number): RankedCall[] {
  const calls: RankedCall[] = [];
  for (const m of messages) {
    const ev = m.toolEvent as ToolEvent | undefined;
    if (m.type !== "tool" || !ev) continue;
    calls.push({ id: String(ev.id), name: ev.name, durationMs: callDurationMs(ev), tokens: callTokens(ev), messageId: m.id });
  }
  return calls
    .filter((c) => figure(c) > 0)
    .sort((a, b) => figure(b) - figure(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
    .slice(0, 10);
}

export const heaviestCalls = (messages: readonly TranscriptMessage[]) => ranked(messages, (c) => c.tokens);
export const longestCalls = (messages: readonly TranscriptMessage[]) => ranked(messages, (c) => c.durationMs ?? 0);

// --- sub-agent cards, wake-up lines ---------------------------------------------------------

export const agentIdIn = (text: string): string | null => /ag_[0-9a-f]{8}/i.exec(text)?.[0] ?? null;

export type AgentTone = "done" | "question" | "error" | "cancelled" | "running" | "waiting";
const AGENT_LABELS: Record<string, [string, AgentTone]> = {
  done: ["terminé ✓", "done"],
  awaiting_user: ["question", "question"],
  awaiting_approval: ["question", "question"],
  error: ["erreur", "error"],
  cancelled: ["annulé", "cancelled"],
  closed: ["annulé", "cancelled"],
  starting: ["en cours", "running"],
  running: ["en cours", "running"],
  waiting: ["en attente", "waiting"],
};
export const agentStatusLabel = (status: string): { label: string; tone: AgentTone } | null => {
  const hit = AGENT_LABELS[status];
  return hit ? { label: hit[0], tone: hit[1] } : null;
};

export function formatElapsed(startMs: number, endMs: number): string {
  const total = Math.max(0, Math.round((endMs - startMs) / 1000));
  if (total < 60) return `${total} s`;
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  if (minutes < 60) return seconds ? `${minutes} min ${seconds} s` : `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `${hours} h ${rest} min` : `${hours} h`;
}

/** A "⏰" system line: its kind and text, or null for other messages. */
export function wakeLine(content: string): { kind: string; text: string } | null {
  if (!content.startsWith("⏰")) return null;
  const body = content.slice("⏰".length).trimStart();
  const at = body.indexOf(" : ");
  const head = at >= 0 ? body.slice(0, at) : body;
  const dash = head.indexOf(" — ");
  return { kind: (dash >= 0 ? head.slice(0, dash) : head).trim(), text: at >= 0 ? body.slice(at + 3) : "" };
}

// --- activity groups ------------------------------------------------------------------------

export interface GroupOpenInput {
  key: string;
  running: boolean;
  botWorking: boolean;
  layout: string;
  count: number;
  min: number;
  defaultExpanded: boolean;
  hasArtifact: boolean;
}

const HEADED_LAYOUTS = new Set(["cargo", "table"]);

/** Whether the group shows a header at all. */
export function groupHasHeader(g: Pick<GroupOpenInput, "running" | "layout" | "count" | "min">, finishedCount: number): boolean {
  if (g.running) return HEADED_LAYOUTS.has(g.layout) && finishedCount > 0;
  return g.count >= g.min;
}

export function groupIsOpen(g: GroupOpenInput, state: ToolViewState): boolean {
  if (g.running || g.botWorking) return true;
  const chosen = state.groupOpen.get(g.key);
  if (chosen !== undefined) return chosen;
  if (levelWasSet(state)) return groupsOpenAt(state.level);
  return g.defaultExpanded || g.hasArtifact || !HEADED_LAYOUTS.has(g.layout) || g.count < g.min;
}

/** "Étape 12,3s : modèle 4,1s (1er mot à 0,8s) · outils 8,2s". */
export function stepTitle(modelMs: number, toolMs: number, firstTokenMs: number | null): string {
  const first = firstTokenMs !== null ? ` (1er mot à ${formatDuration(firstTokenMs)})` : "";
  return `Étape ${formatDuration(modelMs + toolMs)} : modèle ${formatDuration(modelMs)}${first} · outils ${formatDuration(toolMs)}`;
}

// --- lines of an activity group and their call and output rows -------------------------------

export const isLineDisposition = (v: unknown): v is LineDisposition =>
  v === "intention+appel+sortie" || v === "intention" || v === "appel+sortie" || v === "intention+sortie";

/** Why the call was made: its `reason`, else its `description`. */
export function intentionOf(ev: Pick<ToolEvent, "input">): string {
  const why = ev.input?.reason ?? ev.input?.description;
  return typeof why === "string" ? why.trim() : "";
}

/** The argument the intention line already shows, left out of the call row unless no intention line is drawn. */
export function argLeftOut(input: Record<string, unknown> | undefined, disposition: LineDisposition): string | null {
  if (disposition === "appel+sortie" || !input) return null;
  if ("reason" in input) return "reason";
  return "description" in input ? "description" : null;
}

/** Whether a line's call and output rows show: the user's choice, else by disposition and level. */
export function ioRowsOpen(s: ToolViewState, id: string, disposition: LineDisposition): boolean {
  const chosen = s.bodyOpen.get(`${id}:io`);
  if (chosen !== undefined) return chosen;
  if (disposition === "appel+sortie") return true;
  return levelWasSet(s) && ioRowsOpenAt(s.level);
}

/** Whether the call row lists every argument instead of its digest. */
export function callRowOpen(s: ToolViewState, id: string): boolean {
  return s.bodyOpen.get(`${id}:call`) ?? (levelWasSet(s) && s.level >= 3);
}

/** Whether a line's result body shows: the user's choice, else a delivered artifact, else by level once one was set. */
export function resultBodyOpen(s: ToolViewState, ev: ToolEvent, disposition: LineDisposition): boolean {
  const chosen = s.bodyOpen.get(String(ev.id));
  if (chosen !== undefined) return chosen;
  if (!levelWasSet(s)) return isDeliveredArtifact(ev);
  return bodiesOpenAt(s.level, disposition);
}

/** The titles of the call and output rows for the `tool_io_title` setting. */
export function ioRowTitles(setting: string, toolName: string, open: { call: boolean; output: boolean }): { call: string; output: string } {
  switch (setting) {
    case "entrée/sortie":
      return { call: "entrée", output: "sortie" };
    case "use/result":
      return { call: "use", output: "result" };
    case "chevron":
      return { call: open.call ? "▾" : "▸", output: open.output ? "▾" : "▸" };
    case "nom":
      return { call: toolName, output: toolName };
    default:
      return { call: "", output: "" };
  }
}

/** A system message's action button: its label, and where the label sits in the text when it does. */
export function systemActionParts(text: string, label: string | undefined): { label: string; before: string; after: string; inText: boolean } {
  const name = label?.trim() || "Ouvrir";
  const at = text.indexOf(name);
  if (at < 0) return { label: name, before: text, after: "", inText: false };
  return { label: name, before: text.slice(0, at), after: text.slice(at + name.length), inText: true };
}

export const INFO_POPOVER_WIDTH = 220;

/** Where the token cell's pop-over goes: under the cell near the window's top, else above it. */
export function infoPopoverPlace(cell: { top: number; bottom: number; left: number }, windowWidth: number, windowHeight: number): { top?: number; bottom?: number; left: number } {
  const left = Math.max(0, Math.min(cell.left, windowWidth - INFO_POPOVER_WIDTH));
  return cell.top < 110 ? { top: cell.bottom + 4, left } : { bottom: windowHeight - cell.top + 4, left };
}

export const HINT_FOLLOW_BOTTOM_EVENT = "zentrova:hint-follow-bottom";

/** The hint's timings: shown for `durationMs` (300 when absent), fading from 35% of it over the remaining 65%. */
export function followBottomHint(durationMs: unknown): { fadeAtMs: number; fadeMs: number; endMs: number } {
  const total = typeof durationMs === "number" && Number.isFinite(durationMs) && durationMs > 0 ? durationMs : 300;
  return { fadeAtMs: total * 0.35, fadeMs: total * 0.65, endMs: total };
}
