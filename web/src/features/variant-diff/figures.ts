// The figures of the variant comparison: per-column statistics of the aligned steps and the
// number forms the view shows (no-break spaces keep a figure's parts together and aligned).
import { segmentTitle } from "./steps";
import type { StepSegment } from "./types";

const NBSP = "\u00A0";
const NNBSP = "\u202F";

const thousands = (digits: string): string => digits.replace(/\B(?=(\d{3})+(?!\d))/g, NNBSP);

/** A figure with `decimals` decimals: "—" when unknown, "-" for 0, whole and grouped from 10. */
export function formatNumber(value: number | null | undefined, decimals: number): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "—";
  if (value === 0) return "-";
  const sign = value < 0 ? "-" : "";
  const abs = Math.abs(value);
  if (Number(abs.toFixed(decimals)) === 0) return `${sign}${NBSP}.${NBSP}0`;
  if (abs >= 10) return sign + thousands(String(Math.round(abs)));
  const fixed = abs.toFixed(decimals);
  if (!fixed.startsWith("0.")) return sign + fixed;
  const digits = fixed.slice(2);
  const zeros = /^0*/.exec(digits)![0].length;
  return `${sign}${NBSP}.${NBSP.repeat(zeros)}${digits.slice(zeros)}`;
}

/** The figure in a main part and a faded decimal part, for values from 10 with decimals. */
export function splitNumber(value: number | null | undefined, decimals: number): { main: string; faded: string } {
  if (value !== null && value !== undefined && Number.isFinite(value) && value !== 0 && decimals > 0) {
    const rounded = Math.abs(value).toFixed(decimals);
    if (Number(rounded) >= 10) {
      const [whole, fraction] = rounded.split(".");
      return { main: (value < 0 ? "-" : "") + thousands(whole!), faded: `.${fraction}` };
    }
  }
  return { main: formatNumber(value, decimals), faded: "" };
}

export type Prominence = "high" | "normal" | "low" | "zero" | "unknown";

export interface Figure {
  text: string;
  unit: string;
  prominence: Prominence;
}

export function formatDuration(ms: number | null | undefined): Figure {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return { text: "—", unit: "", prominence: "unknown" };
  if (ms === 0) return { text: formatNumber(0, 1), unit: "", prominence: "zero" };
  return { text: formatNumber(ms / 1000, 1), unit: "s", prominence: ms >= 60_000 ? "high" : ms >= 10_000 ? "normal" : "low" };
}

export function formatCost(cents: number | null | undefined): Figure {
  if (cents === null || cents === undefined || !Number.isFinite(cents)) return { text: "—", unit: "", prominence: "unknown" };
  if (cents === 0) return { text: formatNumber(0, 2), unit: "", prominence: "zero" };
  return { text: formatNumber(cents, 2), unit: " cts", prominence: cents >= 10 ? "high" : cents >= 1 ? "normal" : "low" };
}

export function formatChars(chars: number): Figure {
  if (chars < 1000) return { text: formatNumber(chars, 0), unit: "", prominence: chars === 0 ? "zero" : "normal" };
  return { text: formatNumber(chars / 1000, 1), unit: "k", prominence: "normal" };
}

export interface ColumnStats {
  messages: number;
  toolCalls: number;
  chars: number;
  durationMs: number | null;
  costCents: number | null;
}

export const emptyStats = (): ColumnStats => ({ messages: 0, toolCalls: 0, chars: 0, durationMs: null, costCents: null });

function addStats(into: ColumnStats, from: ColumnStats): void {
  into.messages += from.messages;
  into.toolCalls += from.toolCalls;
  into.chars += from.chars;
  if (from.durationMs !== null) into.durationMs = (into.durationMs ?? 0) + from.durationMs;
  if (from.costCents !== null) into.costCents = (into.costCents ?? 0) + from.costCents;
}

/** Per segment and column: what the reached cells' entries hold. */
export function segmentStats(segment: StepSegment): ColumnStats[] {
  const stats = segment.reached.map(emptyStats);
  for (const row of segment.rows)
    row.cells.forEach((cell, c) => {
      const e = cell.entry;
      if (!e || !segment.reached[c]) return;
      const s = stats[c]!;
      s.messages++;
      if (e.role === "tool_use") s.toolCalls++;
      s.chars += e.text.length;
      const d = e.meta?.durationMs;
      const cost = e.meta?.costCents;
      if (typeof d === "number" && Number.isFinite(d)) s.durationMs = (s.durationMs ?? 0) + d;
      if (typeof cost === "number" && Number.isFinite(cost)) s.costCents = (s.costCents ?? 0) + cost;
    });
  return stats;
}

/** Totals over every segment, running totals up to each, and each column's last step reached. */
export function comparisonStats(segments: readonly StepSegment[], columns: number): { perSegment: ColumnStats[][]; running: ColumnStats[][]; totals: ColumnStats[]; lastStep: Array<string | null> } {
  const totals = Array.from({ length: columns }, emptyStats);
  const lastStep: Array<string | null> = new Array(columns).fill(null);
  const perSegment: ColumnStats[][] = [];
  const running: ColumnStats[][] = [];
  for (const segment of segments) {
    const stats = segmentStats(segment);
    perSegment.push(stats);
    stats.forEach((s, c) => addStats(totals[c]!, s));
    running.push(totals.map((t) => ({ ...t })));
    if (segment.step !== null) segment.reached.forEach((r, c) => r && (lastStep[c] = segmentTitle(segment)));
  }
  return { perSegment, running, totals, lastStep };
}

/** FNV-1a 64 over the text's UTF-8 bytes, as 16 lower-case hex digits. */
export function fingerprint(text: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(text)) hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return hash.toString(16).padStart(16, "0");
}
