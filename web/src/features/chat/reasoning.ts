// Per-conversation run options: reasoning level, stop-nudges off, auto mode; saved and
// restored with the conversation record.
import { writable, get } from "svelte/store";
import { isPerfOn } from "./env";

export type ReasoningLevel = "auto" | "none" | "low" | "medium" | "high" | "max";
const SCALE: ReasoningLevel[] = ["none", "low", "medium", "high", "max"];

export const REASONING_LABELS: Record<ReasoningLevel, string> = {
  auto: "Défaut",
  none: "None",
  low: "Low",
  medium: "Med",
  high: "High",
  max: "Max",
};
const WIRE: Record<Exclude<ReasoningLevel, "auto">, string> = {
  none: "none",
  low: "low",
  medium: "medium",
  high: "high",
  max: "xhigh",
};
const FROM_CATALOGUE: Record<string, ReasoningLevel> = { none: "none", low: "low", medium: "medium", high: "high", xhigh: "max" };

export const reasoningLevels = writable<ReadonlyMap<string, ReasoningLevel>>(new Map());
export const autoNudgeOffConvs = writable<ReadonlySet<string>>(new Set());
export const autoModeConvs = writable<ReadonlySet<string>>(new Set());
const autoModeListeners = new Set<(size: number) => void>();

const isLevel = (v: unknown): v is ReasoningLevel => typeof v === "string" && v in REASONING_LABELS;

export function reasoningLevelOf(convId: string | null | undefined): ReasoningLevel {
  return (convId && get(reasoningLevels).get(convId)) || "auto";
}

export function setReasoningLevel(convId: string, level: ReasoningLevel): void {
  reasoningLevels.update((m) => {
    const next = new Map(m);
    if (level === "auto") next.delete(convId);
    else next.set(convId, level);
    return next;
  });
}

export function restoreReasoningLevel(convId: string, saved: unknown): void {
  setReasoningLevel(convId, isLevel(saved) ? saved : "auto");
}

export function allowedReasoningLevels(model: { reasoning_levels?: unknown } | null | undefined): ReasoningLevel[] {
  const raw = model?.reasoning_levels;
  if (!Array.isArray(raw)) return [];
  const set = new Set(raw.map((v) => (typeof v === "string" ? FROM_CATALOGUE[v] : undefined)).filter(Boolean));
  return SCALE.filter((l) => set.has(l));
}

export function reasoningBarIndex(level: ReasoningLevel, allowed: ReasoningLevel[]): number {
  if (level === "auto" || level === "none") return 0;
  const rank = SCALE.indexOf(level);
  return allowed.filter((l) => l !== "none" && SCALE.indexOf(l) <= rank).length;
}

export function reasoningEffortFor(convId: string | null | undefined, codex: boolean): string | undefined {
  const level = isPerfOn("perf_thinking_control") ? reasoningLevelOf(convId) : "auto";
  if (level === "auto") return codex ? "medium" : undefined;
  return WIRE[level];
}

// ---- Stop-nudges ----

export const nudgesOn = (convId: string | null | undefined): boolean => !convId || !get(autoNudgeOffConvs).has(convId);

export function setNudgesOn(convId: string, on: boolean): void {
  autoNudgeOffConvs.update((s) => {
    const next = new Set(s);
    if (on) next.delete(convId);
    else next.add(convId);
    return next;
  });
}
export const restoreNudges = (convId: string, autoNudgeOff: unknown): void => setNudgesOn(convId, autoNudgeOff !== true);
export const copyNudges = (from: string, to: string): void => setNudgesOn(to, nudgesOn(from));

// ---- Auto mode ----

export const isAutoMode = (convId: string | null | undefined): boolean => !!convId && get(autoModeConvs).has(convId);
export const autoModeIds = (): string[] => [...get(autoModeConvs)];

export function setAutoMode(convId: string | null | undefined, on: boolean): void {
  if (!convId || isAutoMode(convId) === on) return;
  const next = new Set(get(autoModeConvs));
  if (on) next.add(convId);
  else next.delete(convId);
  autoModeConvs.set(next);
  for (const l of autoModeListeners) {
    try {
      l(next.size);
    } catch {
      /* a listener's own failure */
    }
  }
}

export function onAutoModeSizeChange(listener: (size: number) => void): () => void {
  autoModeListeners.add(listener);
  return () => autoModeListeners.delete(listener);
}
export const restoreAutoMode = (convId: string, autoMode: unknown): void => setAutoMode(convId, autoMode === true);
export const copyAutoMode = (from: string, to: string): void => setAutoMode(to, isAutoMode(from));

// ---- Saved form ----

export interface ReasoningSnapshot {
  reasoningEffort?: Exclude<ReasoningLevel, "auto">;
  autoNudgeOff?: true;
  autoMode?: true;
}

export function reasoningSnapshot(convId: string): ReasoningSnapshot {
  const out: ReasoningSnapshot = {};
  const level = reasoningLevelOf(convId);
  if (level !== "auto") out.reasoningEffort = level;
  if (!nudgesOn(convId)) out.autoNudgeOff = true;
  if (isAutoMode(convId)) out.autoMode = true;
  return out;
}

export function restoreReasoningSnapshot(record: { convId: string; reasoningEffort?: unknown; autoNudgeOff?: unknown; autoMode?: unknown }): void {
  restoreReasoningLevel(record.convId, record.reasoningEffort);
  restoreNudges(record.convId, record.autoNudgeOff);
  restoreAutoMode(record.convId, record.autoMode);
}
