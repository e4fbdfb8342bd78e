// The forensic record of one dictation: what the microphone delivered, how the capture ended
// against the key release, what the client sent and the server received, and how it ended. It
// writes the three park events of a dictation and names the likely cause of a failure.
import { recordPageParkEvent } from "$lib/diagnostics";

export const AUDIBLE_RMS = 0.002;

export interface TerminalRecord {
  reason: string;
  code: string | null;
  engine: string;
  chunks: number;
  deliveredTextLen: number;
  replayUsed: boolean;
}

/** The fields read from the records the controller hands over (timeline, client and server audits). */
export interface TimelineView {
  keyupMs?: number | null;
  audioDurationMs?: number | null;
  audioEndVsKeyupMs?: number | null;
  sttEndVsAudioEndMs?: number | null;
  audioAnchor?: string | null;
}
export interface ClientView {
  chunks?: number | null;
  bytes?: number | null;
  durationMs?: number | null;
  sha256?: string | null;
}
export interface BackendView {
  server?: { chunks?: number | null; bytes?: number | null; sha256?: string | null };
  integrityOk?: boolean | null;
  provider?: { provider?: string | null; segmentsN?: number | null };
  deltas?: { stallWindows?: unknown[] };
}

export interface ForensicRecord {
  dictationId: string;
  engine: string;
  startedAt: number;
  timeline: TimelineView | null;
  client: ClientView | null;
  backend: BackendView | null;
  terminal: TerminalRecord | null;
  audio: { samples: number; sumSquares: number; peak: number; chunks: number; audibleChunks: number; lastChunkAt: number | null; maxGapMs: number };
  producer: string | null;
  producerSwitched: boolean;
  diagReasons: string[];
  recoveryAttempted: boolean;
  recovered: boolean;
  stopTrigger: string | null;
  captureClosed: { keyupMs: number | null; audioStartMs: number; audioEndMs: number } | null;
  finishEmitted: boolean;
  finishScheduled: boolean;
}

export type Verdict = "silent_audio" | "capture_short" | "transport_mismatch" | "incomplete" | "provider_empty" | "ok";

const ms2 = (v: number | null | undefined): number | null => (typeof v === "number" && Number.isFinite(v) ? Math.round(v * 100) / 100 : null);
const r6 = (v: number): number => Math.round(v * 1e6) / 1e6;
const orNull = <T>(v: T | null | undefined): T | null => (v === undefined ? null : v);

/** How far the captured audio ended from the key release (negative: before it). */
function audioEndVsKeyup(r: ForensicRecord): number | null {
  const c = r.captureClosed;
  if (c && c.keyupMs !== null) return c.audioEndMs - c.keyupMs;
  return r.timeline?.audioEndVsKeyupMs ?? null;
}

export function verdictOf(r: ForensicRecord): Verdict {
  if (r.audio.samples > 0 && r.audio.audibleChunks === 0) return "silent_audio";
  const vs = audioEndVsKeyup(r);
  if (vs !== null && vs < -10) return "capture_short";
  if (r.backend?.integrityOk === false) return "transport_mismatch";
  if (!r.terminal || r.terminal.reason !== "completed" || !r.timeline || !r.client) return "incomplete";
  if (r.audio.audibleChunks > 0 && r.terminal.deliveredTextLen === 0) return "provider_empty";
  return "ok";
}

export function summaryOf(r: ForensicRecord, now: number): Record<string, unknown> {
  const a = r.audio;
  return {
    engine: r.engine,
    verdict: verdictOf(r),
    elapsed_ms: ms2(now - r.startedAt),
    keyup_ms: ms2(r.timeline?.keyupMs ?? r.captureClosed?.keyupMs),
    audio_duration_ms: ms2(r.timeline?.audioDurationMs ?? r.client?.durationMs),
    audio_end_vs_keyup_ms: ms2(audioEndVsKeyup(r)),
    stt_end_vs_audio_end_ms: ms2(r.timeline?.sttEndVsAudioEndMs),
    client_chunks: orNull(r.client?.chunks ?? r.terminal?.chunks),
    client_bytes: orNull(r.client?.bytes),
    client_sha256: orNull(r.client?.sha256),
    backend_chunks: orNull(r.backend?.server?.chunks),
    backend_bytes: orNull(r.backend?.server?.bytes),
    backend_sha256: orNull(r.backend?.server?.sha256),
    integrity_ok: orNull(r.backend?.integrityOk),
    provider: orNull(r.backend?.provider?.provider),
    provider_segments: orNull(r.backend?.provider?.segmentsN),
    provider_stall_windows: r.backend?.deltas?.stallWindows ? r.backend.deltas.stallWindows.length : null,
    pcm_rms: a.samples > 0 ? r6(Math.sqrt(a.sumSquares / a.samples)) : null,
    pcm_peak: a.samples > 0 ? r6(a.peak) : null,
    pcm_chunks: a.chunks,
    pcm_audible_chunks: a.audibleChunks,
    pcm_max_chunk_gap_ms: ms2(a.maxGapMs),
    capture_device: null,
    capture_producer: r.producer,
    capture_producer_switched: r.producerSwitched,
    audio_anchor: orNull(r.timeline?.audioAnchor),
    capture_diag_reasons: [...r.diagReasons],
    capture_recovery_attempted: r.recoveryAttempted,
    capture_recovered: r.recovered,
    stop_reason: orNull(r.terminal?.reason),
    stop_code: orNull(r.terminal?.code),
    stop_trigger: r.stopTrigger,
    delivered_text_len: orNull(r.terminal?.deliveredTextLen),
    replay_used: r.terminal?.replayUsed ?? false,
  };
}

export interface DictationRecorder {
  begin(dictationId: string, engine: string): void;
  producer(p: { producer: string; switched: boolean }): void;
  audioChunk(samples: Int16Array): void;
  captureDiagnosis(d: { reason: string; recoveryAttempted: boolean; recovered: boolean }): void;
  stopTrigger(trigger: string): void;
  captureClosed(c: { keyupMs: number | null; audioStartMs: number; audioEndMs: number }): void;
  timeline(t: TimelineView): void;
  client(c: ClientView): void;
  backend(b: BackendView): void;
  terminal(t: TerminalRecord): void;
  snapshot(): ForensicRecord | null;
  activeDictationId(): string | null;
}

export function createDictationRecorder(
  opts: { park?: (event: string, fields: Record<string, unknown>) => void; now?: () => number; monotonic?: () => number } = {},
): DictationRecorder {
  const park = opts.park ?? ((event, fields) => recordPageParkEvent(event, fields));
  const now = opts.now ?? Date.now;
  const mono = opts.monotonic ?? (() => performance.now());
  let r: ForensicRecord | null = null;
  const write = (rec: ForensicRecord, event: string, fields: Record<string, unknown>) => {
    try {
      park(event, { conv_id: null, title: null, dictation_id: rec.dictationId, ...fields });
    } catch {
      /* the journal never stops a dictation */
    }
  };

  return {
    begin(dictationId, engine) {
      r = {
        dictationId,
        engine,
        startedAt: now(),
        timeline: null,
        client: null,
        backend: null,
        terminal: null,
        audio: { samples: 0, sumSquares: 0, peak: 0, chunks: 0, audibleChunks: 0, lastChunkAt: null, maxGapMs: 0 },
        producer: null,
        producerSwitched: false,
        diagReasons: [],
        recoveryAttempted: false,
        recovered: false,
        stopTrigger: null,
        captureClosed: null,
        finishEmitted: false,
        finishScheduled: false,
      };
      write(r, "dictation_started", { engine, capture_device: null });
    },
    producer(p) {
      if (!r || (p.producer !== "native" && p.producer !== "worklet")) return;
      r.producer = p.producer;
      if (p.switched) r.producerSwitched = true;
    },
    audioChunk(samples) {
      if (!r) return;
      const a = r.audio;
      let sq = 0;
      for (let i = 0; i < samples.length; i++) {
        const v = samples[i]! / 32768;
        sq += v * v;
        const abs = Math.abs(v);
        if (abs > a.peak) a.peak = abs;
      }
      a.samples += samples.length;
      a.sumSquares += sq;
      a.chunks += 1;
      if (samples.length > 0 && Math.sqrt(sq / samples.length) > AUDIBLE_RMS) a.audibleChunks += 1;
      const t = mono();
      if (a.lastChunkAt !== null) a.maxGapMs = Math.max(a.maxGapMs, t - a.lastChunkAt);
      a.lastChunkAt = t;
    },
    captureDiagnosis(d) {
      if (!r) return;
      if (!r.diagReasons.includes(d.reason)) r.diagReasons.push(d.reason);
      if (d.recoveryAttempted) r.recoveryAttempted = true;
      if (d.recovered) r.recovered = true;
    },
    stopTrigger(trigger) {
      if (r && r.stopTrigger === null) r.stopTrigger = trigger;
    },
    captureClosed(c) {
      if (!r) return;
      r.captureClosed = c;
      write(r, "dictation_capture_closed", {
        engine: r.engine,
        keyup_ms: ms2(c.keyupMs),
        audio_start_ms: ms2(c.audioStartMs),
        audio_end_ms: ms2(c.audioEndMs),
        audio_end_vs_keyup_ms: c.keyupMs === null ? null : ms2(c.audioEndMs - c.keyupMs),
        stop_trigger: r.stopTrigger,
      });
    },
    timeline(t) {
      if (r) r.timeline = t;
    },
    client(c) {
      if (r) r.client = c;
    },
    backend(b) {
      if (r) r.backend = b;
    },
    terminal(t) {
      if (!r) return;
      const rec = r;
      rec.terminal = t;
      if (t.reason === "replay_attempted" || rec.finishEmitted || rec.finishScheduled) return;
      rec.finishScheduled = true;
      queueMicrotask(() => {
        rec.finishScheduled = false;
        if (rec.finishEmitted || rec.terminal?.reason === "replay_attempted") return;
        rec.finishEmitted = true;
        write(rec, "dictation_finished", summaryOf(rec, now()));
      });
    },
    snapshot: () => (r ? structuredClone(r) : null),
    activeDictationId: () => r?.dictationId ?? null,
  };
}
