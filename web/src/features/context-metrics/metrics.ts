// The figures of the context cards: alert level of a context against its window, the colour
// scales of cache share and growth, the compact duration, the summary lines of rounds and
// dictations, and the estimate of where the context growth came from.
import {
  formatTokensCompact,
  roundRows,
  tokensPerSecond,
  type Round,
} from "$features/call-metrics";
import { breakdownLabel, estimateTokens, payloadBreakdownDiff, type PayloadBreakdown } from "$features/chat";
import type { TuningConfig } from "$lib/tuning";

export type ContextLevelName = "ok" | "warn" | "danger";
export interface ContextLevel {
  value: number;
  limit: number;
  ratio: number;
  pct: number;
  level: ContextLevelName;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export const DEFAULT_CONTEXT_LIMIT = 200_000;

export function contextLevel(tokens: number | null | undefined, limit?: number | null, warn = 0.75, danger = 0.9): ContextLevel {
  const value = Math.max(0, Math.round(finite(tokens) ? tokens : 0));
  const cap = Math.max(1, Math.round(finite(limit) ? limit : DEFAULT_CONTEXT_LIMIT));
  const ratio = Math.min(1, value / cap);
  const [low, high] = [clamp01(warn), clamp01(danger)].sort((a, b) => a - b) as [number, number];
  const level: ContextLevelName = ratio >= high ? "danger" : ratio >= low ? "warn" : "ok";
  return { value, limit: cap, ratio, pct: Math.round(ratio * 100), level };
}

export type AlertMode = "all" | "remaining" | "remaining+number";
export interface AlertSettings {
  mode: AlertMode;
  warn: number;
  danger: number;
}

const percent = (v: unknown, fallback: number) => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Math.min(100, Math.max(0, Number.isFinite(n) ? n : fallback)) / 100;
};

export function alertSettings(cfg: TuningConfig): AlertSettings {
  const raw = cfg.ctx_alert_mode;
  const mode: AlertMode = raw === "all" || raw === "remaining+number" ? raw : raw === undefined ? "all" : "remaining";
  const a = percent(cfg.ctx_warn_threshold, 75);
  const b = percent(cfg.ctx_danger_threshold, 90);
  return { mode, warn: Math.min(a, b), danger: Math.max(a, b) };
}

/** The badge's classes for a level and an alert mode. */
export function badgeClasses(level: ContextLevelName, mode: AlertMode, compact: boolean): string {
  return [
    "context-badge",
    compact ? "compact" : "",
    `level-${level}`,
    mode === "all" ? "alert-all" : "alert-remaining",
    mode === "remaining+number" ? "alert-number" : "",
  ]
    .filter(Boolean)
    .join(" ");
}

export const badgeLabel = (level: ContextLevel): string =>
  `Taille du contexte (in + cache read + cache write) · ${formatTokensCompact(level.value)} / ${formatTokensCompact(level.limit)} (${level.pct}%)`;

const MUTED = "var(--text-muted)";
const TEXT = "var(--text)";
const style = (color: string, opacity = 1) => `color: ${color}; opacity: ${opacity}`;

export function cacheSucceedStyle(pct: number | null | undefined): string {
  if (!finite(pct)) return style(MUTED, 0.35);
  if (pct >= 100) return style("#3B755F", 0.7);
  if (pct > 95) return style("#3B755F");
  if (pct > 90) return style(MUTED);
  if (pct > 70) return style(TEXT);
  if (pct > 50) return style("#d8a72e");
  if (pct > 0) return style("#e8833a");
  return style("#e5484d");
}

export function contextDeltaStyle(delta: number | null | undefined): string {
  if (!finite(delta)) return style(MUTED, 0.35);
  if (delta < 0) return style("#3B755F");
  if (delta < 2_000) return style(MUTED, 0.55);
  if (delta < 10_000) return style(MUTED);
  if (delta < 20_000) return style(TEXT);
  if (delta < 40_000) return style("#e8833a");
  return style("#e5484d");
}

const NBSP = "\u00a0";

/** "  .5s", " 12.3s", " 1m05": five characters wide, seconds unit unless in minutes. */
export function formatDurationCompact(ms: number | null | undefined): string {
  if (!finite(ms) || ms <= 0) return "-".padStart(5, NBSP);
  let text: string;
  if (ms >= 60_000) {
    const seconds = Math.round(ms / 1000);
    text = `${Math.floor(seconds / 60)}m${String(seconds % 60).padStart(2, "0")}`;
  } else {
    text = (ms / 1000).toFixed(1);
    if (text.startsWith("0")) text = NBSP + text.slice(1);
  }
  text = text.padStart(5, NBSP);
  return text.includes("m") ? text : `${text}s`;
}

export const formatCachePct = (pct: number | null | undefined): string => (finite(pct) ? `${pct}%` : "-").padStart(5, NBSP);

export interface DictationLane {
  name: string;
  ms?: number;
  firstMs?: number;
  audioSec?: number;
  transcriptChars?: number;
  retained?: boolean;
}

export interface DictationSummary {
  dictationId?: string;
  sources: DictationLane[];
  totalMs?: number;
  retainedName?: string;
  retainedChars?: number;
  costEur?: number;
}

export interface SummaryLine {
  ms?: number;
  pct: number | null;
  ctx: number;
  contextLimit?: number;
  ctxDelta: number | null;
  noContext: boolean;
}

export const GROWTH_SHOWN_FROM = 10_000;

/** Dictation lines first, then one line per round that counted tokens. */
export function summaryLines(rounds: readonly Round[], dictations: readonly DictationSummary[]): SummaryLine[] {
  const dictation = dictations.map((d): SummaryLine => ({ ms: d.totalMs, pct: null, ctx: 0, ctxDelta: null, noContext: true }));
  const roundLines = roundRows([...rounds], { mode: "roundsOnly" }).map(
    (row): SummaryLine => ({ ms: row.ms, pct: row.pct ?? null, ctx: row.ctx ?? 0, contextLimit: row.contextLimit, ctxDelta: row.ctxDelta ?? null, noContext: false }),
  );
  return [...dictation, ...roundLines];
}

export const showsGrowth = (line: SummaryLine): boolean => line.ctxDelta !== null && Math.abs(line.ctxDelta) >= GROWTH_SHOWN_FROM;

export const dictationRate = (d: DictationSummary): number | undefined => tokensPerSecond(estimateTokens(d.retainedChars ?? 0), d.totalMs);
export const laneRate = (lane: DictationLane): number | undefined => tokensPerSecond(estimateTokens(lane.transcriptChars ?? 0), lane.ms);

const REALTIME_LANES = new Set(["realtime", "gladia", "parakeet-realtime"]);
export const laneTimingKind = (name: string): string => (REALTIME_LANES.has(name) ? "attente après relâchement" : "round-trip");

export const laneTitle = (lane: DictationLane): string =>
  `${lane.name} · durée = ${laneTimingKind(lane.name)} · débit = ≈tokens du transcript ÷ cette durée · comparable aux seules voies du même régime`;

export const dictationAudioSeconds = (d: DictationSummary): number => d.sources.find((s) => (s.audioSec ?? 0) > 0)?.audioSec ?? 0;

export interface GrowthRow {
  label: string;
  tokens: number;
}

export interface GrowthAttribution {
  categories: GrowthRow[];
  tools: GrowthRow[];
}

/** Where the latest measured growth came from, or null when no round can tell. */
export function growthAttribution(rounds: ReadonlyArray<{ breakdown?: unknown; prevBreakdown?: unknown }>): GrowthAttribution | null {
  for (let i = rounds.length - 1; i >= 0; i--) {
    const r = rounds[i]!;
    if (!r.breakdown || !r.prevBreakdown) continue;
    const diff = payloadBreakdownDiff(r.breakdown as PayloadBreakdown, r.prevBreakdown as PayloadBreakdown);
    if (!diff) return null;
    const categories = diff.categories.filter((d) => Math.abs(d.tokens) >= 1).slice(0, 4).map((d) => ({ label: breakdownLabel(d.key), tokens: d.tokens }));
    const tools = diff.toolResults.filter((d) => d.tokens > 0).slice(0, 3).map((d) => ({ label: d.key, tokens: d.tokens }));
    return categories.length ? { categories, tools } : null;
  }
  return null;
}

/** Where a pinned card opens: below a summary near the top of the window, above it otherwise. */
export function detailCardPosition(box: { top: number; bottom: number; left: number }, windowWidth: number): { top?: number; bottom?: number; left: number } {
  const left = Math.max(8, Math.min(box.left, windowWidth - 286));
  return box.top < 200 ? { top: box.bottom + 4, left } : { bottom: box.top - 4, left };
}
