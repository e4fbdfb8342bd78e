// The dictation flow catalogue: which timed stages of a dictation give a flow point, under which
// key and label, the marks drawn inside stages, the order the flow keys must come in, and the
// extra streaming delays. The dictation client turns a finished timeline into flow points here.

export interface DictationFlowStage {
  stageId: string;
  flowKey: string;
  flowLabel: string;
}

export interface DictationFlowMark extends DictationFlowStage {
  markId: string;
}

export const DICTATION_FLOW_STAGES: readonly DictationFlowStage[] = [
  { stageId: "key", flowKey: "keyup", flowLabel: "keyup (fin d’intention)" },
  { stageId: "warm", flowKey: "warm_ready", flowLabel: "1er sample micro" },
  { stageId: "ws", flowKey: "ws_open", flowLabel: "WS ouverte" },
  { stageId: "capture", flowKey: "capture_end", flowLabel: "fin de l’audio capté" },
  { stageId: "backend", flowKey: "backend_first_chunk", flowLabel: "1er chunk reçu backend" },
  { stageId: "stt", flowKey: "stt_forward_end", flowLabel: "fin du forward STT" },
  { stageId: "realtime", flowKey: "realtime_final", flowLabel: "verdict realtime" },
  { stageId: "batch", flowKey: "batch_done", flowLabel: "réponse batch" },
  { stageId: "gladia", flowKey: "gladia_done", flowLabel: "réponse Gladia" },
  { stageId: "gladia-batch", flowKey: "gladia_batch_done", flowLabel: "réponse Gladia batch" },
  { stageId: "sources", flowKey: "sources_done", flowLabel: "toutes sources rendues" },
  { stageId: "union", flowKey: "union_done", flowLabel: "référence garde prête" },
  { stageId: "llm-final", flowKey: "llm_final_done", flowLabel: "réponse LLM final" },
  { stageId: "apply", flowKey: "apply", flowLabel: "texte appliqué" },
];

export const DICTATION_FLOW_MARKS: readonly DictationFlowMark[] = [
  { stageId: "realtime", markId: "first-delta", flowKey: "realtime_first_delta", flowLabel: "1er delta realtime" },
  { stageId: "gladia", markId: "first-delta", flowKey: "gladia_first_delta", flowLabel: "1er delta Gladia" },
  { stageId: "parakeet-realtime", markId: "first-delta", flowKey: "parakeet_first_delta", flowLabel: "1er delta Parakeet" },
];

/** Position of a flow key in the expected order; keys not listed may come anywhere. */
export const DICTATION_FLOW_ORDER = {
  trigger: 1,
  placeholder_show: 2,
  popup_show: 3,
  warm_start: 4,
  ui_preparing_on: 5,
  warm_ready: 6,
  capture_start: 7,
  ui_recording_on: 8,
  keyup: 9,
  capture_end: 10,
  sources_done: 11,
  union_done: 11,
  apply: 12,
} as const satisfies Record<string, number>;
export type DictationFlowKey = keyof typeof DICTATION_FLOW_ORDER;
const positionOf = (key: string): number | undefined => (DICTATION_FLOW_ORDER as Readonly<Record<string, number>>)[key];

/** Extra realtime voices, one per delay: "realtime-<ms>". */
export const DICTATION_EXTRA_STREAMING_DELAYS_MS: readonly number[] = [1200];
export const extraRealtimeVoiceName = (delayMs: number): string => `realtime-${delayMs}`;

/** A finished dictation's timeline: its stages (end times), the marks inside them, and plain events. */
export interface DictationTimeline {
  stages?: ReadonlyArray<{ id: string; endMs?: number | null; marks?: ReadonlyArray<{ id: string; ms: number }> }>;
  /** Points taken outside any stage (trigger, popup_show, …), already under their flow key. */
  events?: ReadonlyArray<{ key: string; label?: string; ms: number }>;
}

export interface DictationFlowPoint {
  key: string;
  label: string;
  ms: number;
}

export interface FlowOrderViolation {
  /** The point that came after `after` in time though it should precede it. */
  key: string;
  ms: number;
  after: string;
  afterMs: number;
}

const stageById = new Map(DICTATION_FLOW_STAGES.map((s) => [s.stageId, s]));
const labelByKey = new Map(DICTATION_FLOW_STAGES.map((s) => [s.flowKey, s.flowLabel]));
const markByIds = new Map(DICTATION_FLOW_MARKS.map((m) => [`${m.stageId}/${m.markId}`, m]));
const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);

/**
 * The flow points of a timeline, in time order, and the points out of the flow order: a point
 * whose position is lower than that of a point before it in time (by more than `toleranceMs`,
 * when given). An event without a label takes its key's catalogue label, else its key.
 */
export function dictationFlowPoints(timeline: DictationTimeline, options: { toleranceMs?: number } = {}): { points: DictationFlowPoint[]; outOfOrder: FlowOrderViolation[] } {
  const points: DictationFlowPoint[] = [];
  const seen = new Set<string>();
  const add = (key: string, label: string, ms: unknown) => {
    if (!finite(ms) || seen.has(key)) return;
    seen.add(key);
    points.push({ key, label, ms });
  };
  for (const e of timeline.events ?? []) add(e.key, e.label ?? labelByKey.get(e.key) ?? e.key, e.ms);
  for (const stage of timeline.stages ?? []) {
    const known = stageById.get(stage.id);
    if (known) add(known.flowKey, known.flowLabel, stage.endMs);
    for (const m of stage.marks ?? []) {
      const mark = markByIds.get(`${stage.id}/${m.id}`);
      if (mark) add(mark.flowKey, mark.flowLabel, m.ms);
    }
  }
  points.sort((a, b) => a.ms - b.ms);
  const outOfOrder: FlowOrderViolation[] = [];
  let highest: DictationFlowPoint | null = null;
  const tolerance = options.toleranceMs;
  for (const p of points) {
    const position = positionOf(p.key);
    if (position === undefined) continue;
    if (!highest || position >= positionOf(highest.key)!) highest = p;
    else if (tolerance === undefined || p.ms - highest.ms > tolerance) outOfOrder.push({ key: p.key, ms: p.ms, after: highest.key, afterMs: highest.ms });
  }
  return { points, outOfOrder };
}
