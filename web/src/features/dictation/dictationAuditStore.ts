// The dictation audit kept in the page's memory: one record per dictation with its timed lines,
// the integrity verdict between page, server and provider, the race ranking of the lanes, the
// order check of the timing points, and the hooks through which the pipeline reports.
import { chatPorts } from "$features/chat";
import { dictationFlowPoints, type DictationFlowKey, type DictationFlowPoint } from "$lib/timing";
import type { AudioTimeline } from "./voxtral";

export const AUDIT_MAX = 20;
export const DURATION_TOLERANCE_MS = 150;

export interface AuditMark {
  id: string;
  atEpochMs: number;
  label: string;
}
export interface AuditLine {
  id: string;
  startEpochMs: number;
  endEpochMs: number | null;
  status: string;
  exact: boolean;
  anchored: boolean;
  participated: boolean;
  note?: string;
  marks?: AuditMark[];
}
export interface AuditSide {
  chunks?: number | null;
  bytes?: number | null;
  durationMs?: number | null;
  sha256?: string | null;
  t0Ms?: number | null;
  model?: string | null;
}
export interface AuditRecord {
  id: number;
  dictationId: string;
  lines: AuditLine[];
  keydownEpochMs: number;
  audioTxEndEpochMs: number | null;
  micStateAtKeydown: string;
  engine: string;
  outcome: string;
  outcomeCode: string | null;
  client: AuditSide | null;
  server: AuditSide | null;
  provider: (AuditSide & { provider?: string | null }) | null;
  integrityOk: boolean | null;
  durationDeltaProviderMs: number | null;
  reqId: string | null;
  postprocess: unknown;
  llmRace: Array<{ id: string } & Record<string, unknown>>;
}

const listeners = new Set<() => void>();
const changed = () => {
  for (const l of [...listeners]) l();
};
export function onDictationAuditChange(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export const dictationAuditStore: { records: AuditRecord[]; count: number } = { records: [], count: 0 };

const find = (dictationId: string) => dictationAuditStore.records.find((r) => r.dictationId === dictationId) ?? null;

export function beginDictationAudit(dictationId: string, keydownEpochMs: number, micStateAtKeydown: string, engine: string): AuditRecord {
  dictationAuditStore.count += 1;
  const rec: AuditRecord = {
    id: dictationAuditStore.count,
    dictationId,
    lines: [{ id: "key", startEpochMs: keydownEpochMs, endEpochMs: null, status: "running", exact: true, anchored: true, participated: true }],
    keydownEpochMs,
    audioTxEndEpochMs: null,
    micStateAtKeydown,
    engine,
    outcome: "pending",
    outcomeCode: null,
    client: null,
    server: null,
    provider: null,
    integrityOk: null,
    durationDeltaProviderMs: null,
    reqId: null,
    postprocess: null,
    llmRace: [],
  };
  dictationAuditStore.records.push(rec);
  while (dictationAuditStore.records.length > AUDIT_MAX) dictationAuditStore.records.shift();
  console.info("[voxtral][audit] trigger", { id: rec.id, dictationId, engine, micStateAtKeydown });
  changed();
  return rec;
}

export function patchDictationAudit(id: number, fields: Partial<AuditRecord>): void {
  const rec = dictationAuditStore.records.find((r) => r.id === id);
  if (!rec) return;
  Object.assign(rec, fields);
  changed();
}

function lineOf(rec: AuditRecord, line: string): AuditLine | undefined {
  return rec.lines.find((l) => l.id === line);
}

export function startDictationTimelineLine(dictationId: string, line: string, at = Date.now(), note?: string): void {
  const rec = find(dictationId);
  if (!rec) return;
  const l = lineOf(rec, line);
  if (l) {
    l.participated = true;
    if (!l.anchored) {
      l.anchored = true;
      l.startEpochMs = at;
    }
  } else rec.lines.push({ id: line, startEpochMs: at, endEpochMs: null, status: "running", exact: true, anchored: true, participated: true, ...(note ? { note } : {}) });
  changed();
}

export function endDictationTimelineLine(dictationId: string, line: string, status: string, at = Date.now(), note?: string, exact = true): void {
  const rec = find(dictationId);
  if (!rec) return;
  let l = lineOf(rec, line);
  if (!l) {
    l = { id: line, startEpochMs: at, endEpochMs: at, status, exact, anchored: true, participated: true };
    rec.lines.push(l);
  } else {
    l.endEpochMs = Math.max(at, l.startEpochMs);
    l.status = status;
    l.exact = exact;
  }
  if (note) l.note = note;
  changed();
}

export function measureDictationTimelineLine(dictationId: string, line: string, start: number, end: number, status: string, note?: string): void {
  startDictationTimelineLine(dictationId, line, start, note);
  endDictationTimelineLine(dictationId, line, status, end, note);
}

export function markDictationTimelineLine(dictationId: string, line: string, markId: string, label: string, at = Date.now()): void {
  const rec = find(dictationId);
  if (!rec) return;
  let l = lineOf(rec, line);
  if (!l) {
    l = { id: line, startEpochMs: at, endEpochMs: null, status: "running", exact: true, anchored: false, participated: true };
    rec.lines.push(l);
  }
  l.marks ??= [];
  if (l.marks.some((m) => m.id === markId)) return;
  l.marks.push({ id: markId, atEpochMs: at, label });
  changed();
}

export function closeOpenDictationLines(dictationId: string, note: string): void {
  const rec = find(dictationId);
  if (!rec) return;
  const now = Date.now();
  for (const l of rec.lines)
    if (l.endEpochMs === null) {
      l.endEpochMs = Math.max(now, l.startEpochMs);
      l.status = "skipped";
      l.exact = false;
      l.note = note;
    }
  changed();
}

export function recordDictationLlmRaceCall(dictationId: string, call: { id: string } & Record<string, unknown>): void {
  const rec = find(dictationId);
  if (!rec) return;
  rec.llmRace = [...rec.llmRace.filter((c) => c.id !== call.id), call];
  changed();
}

export function attachPostprocessToDictation(dictationId: string, postprocess: unknown): void {
  const rec = find(dictationId);
  if (!rec) return;
  rec.postprocess = postprocess;
  changed();
}

// ---- integrity ----

/** A streaming provider bills its duration; only the others report the audio they heard. */
export const providerReportsAudioDuration = (provider: string | null | undefined): boolean => !!provider && !/realtime|streaming/i.test(provider);

export function auditDurationsMatch(rec: Pick<AuditRecord, "client" | "server" | "provider">): boolean | null {
  const c = rec.client?.durationMs;
  const s = rec.server?.durationMs;
  if (typeof c !== "number" || typeof s !== "number") return null;
  if (Math.abs(c - s) > DURATION_TOLERANCE_MS) return false;
  const p = rec.provider?.durationMs;
  if (providerReportsAudioDuration(rec.provider?.provider) && typeof p === "number" && Math.abs(p - s) > Math.max(DURATION_TOLERANCE_MS, 1000)) return false;
  return true;
}

export function integrityVerdict(rec: AuditRecord): string {
  if (rec.outcome === "pending") return "…en cours";
  if (!rec.server) return "backend sans audit";
  const hashesMatch = !!rec.client?.sha256 && rec.client.sha256 === rec.server.sha256;
  const durations = auditDurationsMatch(rec);
  if ((rec.client?.sha256 && rec.server.sha256 && !hashesMatch) || durations === false || rec.integrityOk === false) return "✗ mismatch";
  if (hashesMatch && durations === true) return providerReportsAudioDuration(rec.provider?.provider) ? "✓ 3 sources concordent" : "✓ page et serveur concordent";
  return "incomplet";
}

// ---- race ranking ----

export const RACE_LANES = [
  "realtime", "realtime-80", "realtime-1200", "batch", "batch-bias", "gladia", "gladia-batch", "parakeet-realtime", "parakeet-batch",
  "soniox-rt", "soniox-batch", "scribe-rt", "scribe-batch", "voxtral3-rt", "voxtral3-mini-batch", "voxtral3-small-batch",
];

export interface RaceResult {
  engine: string;
  position: number | null;
  dnf: boolean;
  duration_ms: number | null;
  engine_duration_ms: number | null;
  score: number;
}

/** Ranks the lanes that took part by the time from the end of audio to their exact successful end. */
export function raceRanking(rec: AuditRecord): RaceResult[] | null {
  const keyEnd = rec.lines.find((l) => l.id === "key")?.endEpochMs ?? null;
  const from = rec.audioTxEndEpochMs ?? keyEnd;
  const lanes = RACE_LANES.map((id) => rec.lines.find((l) => l.id === id)).filter((l): l is AuditLine => !!l && l.participated);
  if (lanes.length < 2) return null;
  const timed = lanes.map((l) => ({
    l,
    t: from !== null && l.endEpochMs !== null && l.exact && l.status === "ok" ? l.endEpochMs - from : null,
  }));
  const finished = timed.filter((x) => x.t !== null).map((x) => x.t!) as number[];
  const n = lanes.length;
  return timed.map(({ l, t }) => {
    const position = t === null ? null : 1 + finished.filter((o) => o < t).length;
    const score = position === null ? 0 : Math.min(100, Math.max(0, (1 - (position - 1) / (n - 1)) * 100));
    return { engine: l.id, position, dnf: position === null, duration_ms: t, engine_duration_ms: l.endEpochMs !== null && l.exact ? l.endEpochMs - l.startEpochMs : null, score };
  });
}

// The timing store of races: the least it needs to be, the last result kept.
let lastRace: Record<string, unknown> | null = null;
export function recordSttRace(race: { race_id: string; occurred_at: number; backend: string; participants: number; results: Array<Omit<RaceResult, "score">> }): void {
  lastRace = structuredClone(race);
}
export const lastSttRace = (): Record<string, unknown> | null => (lastRace ? structuredClone(lastRace) : null);

/** The timing observatory keeps nothing of these in this build. */
export function recordFlowTimingObservation(_scope: string, _label: string, _points: ReadonlyArray<{ key: string; label: string; ms: number }>): void {}

const racedOnce = new Set<string>();
/** Records a finished record's race once: the race itself, then its flow observations. */
export function recordRaceOf(rec: AuditRecord, backend: "local" | "prod"): void {
  if (racedOnce.has(rec.dictationId)) return;
  const ranking = raceRanking(rec);
  if (!ranking) return;
  racedOnce.add(rec.dictationId);
  const n = ranking.length;
  try {
    recordSttRace({
      race_id: rec.dictationId,
      occurred_at: rec.keydownEpochMs,
      backend,
      participants: n,
      results: ranking.map(({ score: _s, ...r }) => r),
    });
  } catch {
    /* ignored */
  }
  for (const r of ranking) {
    const lane = r.engine.replace(/-/g, "_");
    const sfx = "_backend_" + backend;
    if (r.duration_ms !== null) recordFlowTimingObservation(`dictation_race_${lane}${sfx}`, r.engine, [{ key: "race", label: r.engine, ms: r.duration_ms }]);
    if (r.engine_duration_ms !== null) recordFlowTimingObservation(`dictation_engine_${lane}${sfx}`, r.engine, [{ key: "engine", label: r.engine, ms: r.engine_duration_ms }]);
    recordFlowTimingObservation(r.dnf ? `dictation_dnf_v3_${lane}_${n}${sfx}` : `dictation_position_v2_${lane}_${r.position}_of_${n}${sfx}`, r.engine, []);
  }
}

// ---- flow check ----

export type FlowPoint = DictationFlowKey;
export const FLOW_SETTLE_TIMEOUT_MS = 30_000;
/** A point this much earlier than the one before it in the flow order is still in order. */
const FLOW_ORDER_SLACK_MS = 20;

export interface DictationFlow {
  point(key: FlowPoint, ms?: number): void;
  /** The pipeline settled (or will not): closes the flow once. */
  close(note: string): void;
  armSettleTimeout(): void;
}

let currentFlow: DictationFlow | null = null;

/** A flow's points (relative to the trigger, with the catalogue's labels) and its offending pairs. */
export function closedFlow(points: ReadonlyMap<string, number>): { points: DictationFlowPoint[]; violations: string[] } {
  const t0 = points.get("trigger") ?? Math.min(...points.values());
  const flow = dictationFlowPoints({ events: [...points].map(([key, ms]) => ({ key, ms: ms - t0 })) }, { toleranceMs: FLOW_ORDER_SLACK_MS });
  return { points: flow.points, violations: flow.outOfOrder.map((v) => `${v.key}→${v.after} ${Math.round(v.afterMs - v.ms)} ms`) };
}

export function beginDictationFlow(): DictationFlow {
  currentFlow?.close("retraitement absent (nouvelle dictée)");
  const points = new Map<string, number>();
  let closed = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flow: DictationFlow = {
    point(key, ms = performance.now()) {
      if (!closed && !points.has(key)) points.set(key, ms);
    },
    armSettleTimeout() {
      if (timer || closed) return;
      timer = setTimeout(() => flow.close("retraitement absent"), FLOW_SETTLE_TIMEOUT_MS);
    },
    close(note) {
      if (closed) return;
      closed = true;
      if (timer) clearTimeout(timer);
      if (currentFlow === flow) currentFlow = null;
      const { points: flowPoints, violations: bad } = closedFlow(points);
      if (bad.length) {
        console.warn("[voiceTimingFlow] durée négative —", bad.join(", "));
        try {
          chatPorts.reportErrorCheckpoint("voiceTimingFlow.negative_duration", `séquence dictée hors ordre (${note}) : ${bad.join(", ")}`, null);
        } catch {
          /* ignored */
        }
      }
      recordFlowTimingObservation("voice_dictation", "Dictée vocale", flowPoints);
      const finalisation = flowPoints.filter((p) => ["keyup", "capture_end", "sources_done", "union_done", "apply"].includes(p.key));
      if (finalisation.length > 1) recordFlowTimingObservation("dictation_finalize", "Finalisation dictée", finalisation);
    },
  };
  currentFlow = flow;
  return flow;
}

// ---- pipeline hooks: accepted, and recorded nowhere in this build ----

export const dictationAuditHooks = {
  onTimelineEvent(_dictationId: string, _e: unknown): void {},
  onLlmRaceCall(_dictationId: string, _call: unknown): void {},
  onLlmRaceSettled(_dictationId: string, _calls: unknown): void {},
  patch(_dictationId: string, _fields: unknown): void {},
};

// ---- audio timelines ----

export const AUDIO_TIMELINE_MAX = 20;
export type StoredTimeline = AudioTimeline & { dictationId?: string };
export const audioTimelineStore: { latest: StoredTimeline | null; history: StoredTimeline[]; count: number } = { latest: null, history: [], count: 0 };

export function recordAudioTimeline(t: StoredTimeline): void {
  audioTimelineStore.latest = t;
  audioTimelineStore.history.push(t);
  audioTimelineStore.count += 1;
  while (audioTimelineStore.history.length > AUDIO_TIMELINE_MAX) {
    const dropped = audioTimelineStore.history.shift();
    if (dropped?.replayAudioUrl) {
      try {
        URL.revokeObjectURL(dropped.replayAudioUrl);
      } catch {
        /* ignored */
      }
    }
  }
  changed();
}

export function resetDictationAuditForTests(): void {
  dictationAuditStore.records = [];
  dictationAuditStore.count = 0;
  audioTimelineStore.latest = null;
  audioTimelineStore.history = [];
  audioTimelineStore.count = 0;
  racedOnce.clear();
  lastRace = null;
}
