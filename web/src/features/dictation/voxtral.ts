// The streaming transcription client: one WebSocket per dictation to the maker's server, the
// audio sent as it arrives with a ledger of what went out, the end record with its integrity
// manifest, and the main lane's final. The socket address carries the key in its query (the peer
// requires it), so the address is never logged, reported or kept: diagnostics hold the origin or
// the address without its query.
import { dictationSocketUrl, chatPorts } from "$features/chat";
import { auditedWebSocket } from "$features/network-audit";
import { logSlowInteraction } from "$lib/diagnostics";
import { loadCfg, isPerfToggleOn } from "$lib/tuning";
import { DICTATION_EXTRA_STREAMING_DELAYS_MS, extraRealtimeVoiceName } from "$lib/timing";
import { sha256HexOfBytes } from "$lib/sha256";
import { bytesToBase64, pcmWav, round2, type ProviderTiming } from "$features/dictation-door";
export type { ProviderTiming } from "$features/dictation-door";

export const MAX_ATTEMPTS = 5;
export const OPEN_TIMEOUT_MS = 2000;
export const RETRY_DELAYS_MS = [0, 500, 1000, 2000] as const;
export const FINAL_TIMEOUT_MS = 35000;
export const ALT_WAIT_MS = 4500;
export const ALT_WAIT_BATCH_MS = 20000;
// The extra streaming delay the realtime socket is asked for, and the voice that carries it.
const ALT_DELAY = DICTATION_EXTRA_STREAMING_DELAYS_MS[0]!;
const ALT_VOICE = extraRealtimeVoiceName(ALT_DELAY);
const WAVE_BUCKET = 320;

export interface ClientAudit {
  chunks: number;
  bytes: number;
  durationMs: number;
  sha256: string | null;
  t0Ms: number | null;
}

export interface SttForwardSegment {
  provider: string;
  firstSample: number;
  lastSample: number;
  bytes: number;
  startMs: number;
  endMs: number;
}

export interface AudioTimeline {
  keydownMs: number;
  keyupMs: number | null;
  audioStartMs: number;
  audioEndMs: number;
  audioDurationMs: number;
  prerollMs: number;
  audioEndVsKeyupMs: number | null;
  inputLatencyMs: number | null;
  audioAnchor: "capture" | "arrival";
  preKeydownViolationMs: number | null;
  warmupStartMs: number | null;
  warmupEndMs: number | null;
  epochMsAtKeydown: number;
  waveform: number[];
  waveBucketMs: number;
  sttStartMs: number | null;
  sttEndMs: number | null;
  sttEndVsAudioEndMs: number | null;
  sttProvider: string | null;
  sttForwardSegments: SttForwardSegment[];
  replayAudioUrl?: string;
}

export interface AudioAuditSide {
  chunks: number | null;
  bytes: number | null;
  durationMs: number | null;
  sha256: string | null;
  t0Ms: number | null;
}

export interface AudioAuditResult {
  reqId: string | null;
  client: AudioAuditSide;
  server: AudioAuditSide;
  provider: {
    provider: string | null;
    model: string | null;
    language: string | null;
    promptAudioSeconds: number | null;
    segmentsN: number | null;
    durationS: number | null;
  };
  deltas: { n: number | null; gapMaxMs: number | null; tailGapMs: number | null; stallWindows: Array<{ relStartMs: number; relEndMs: number; gapMs: number }> };
  integrityOk: boolean | null;
  durationDeltaProviderMs: number | null;
}

export interface IntegrityResult {
  ok: boolean;
  client: unknown;
  server: unknown;
  missing_seq?: unknown[];
  duplicate_seq?: unknown[];
  mismatches?: unknown[];
}

export type AltLaneKind = "start" | "delta" | "snapshot" | "done" | "error" | "main-done";
export interface AltLaneEvent {
  session: number;
  kind: AltLaneKind;
  name: string;
  text?: string;
  atEpochMs: number;
  provider: ProviderTiming | null;
  code?: string;
  costEur?: number;
  voies?: string[];
}

export interface VoxtralCallbacks {
  onDelta(text: string): void;
  onError?(message: string, code: string): void;
  onReady?(): void;
  onWsOpen?(epochMs: number): void;
  onClose?(info: { done: boolean; nDeltas: number; failureSurfaced: boolean }): void;
  onFallback?(provider: string, reason: string): void;
  onRealtimeFinal?(timing: ProviderTiming | null): void;
  onAudioTxEnd?(epochMs: number): void;
  onClientAudit?(audit: ClientAudit): void;
  onAudioIntegrity?(result: IntegrityResult): void;
  onAuditResult?(result: AudioAuditResult): void;
  onAudioTimeline?(timeline: AudioTimeline): void;
  onCaptureClosed?(info: { epochMsAtKeydown: number; audioStartMs: number; audioEndMs: number; keyupMs: number | null }): void;
}

export interface VoxtralOptions {
  dictationId?: string;
  debugConsole?: boolean;
  debugT0?: number;
  debugTag?: string;
  micStateAtKeydown?: string;
  micWarmStartAtMs?: number | null;
  micWarmAtMs?: number | null;
}

export interface VoxtralSession {
  pushAudio(chunk: ArrayBuffer): void;
  finalize(): void;
  stop(): void;
  markStop(): void;
  markTailDone(viaTimeout: boolean): void;
  markCaptureStart(inputLatencyMs: number): void;
  logEvent(text: string): void;
}

/**
 * The WebSocket batch lanes ride the same socket; their session registers here: the query parts
 * it adds, the messages it takes, whether a lane still waits, and the end of the session.
 */
export interface WsBatchPort {
  queryParts(): { wsBatch: string; batchBias?: string } | null;
  onMessage(msg: Record<string, unknown>, sentAtEpochMs: number | null): void;
  pending(): boolean;
  /** The socket is done: every lane still waiting resolves with no result. */
  end(): void;
}
let wsBatch: WsBatchPort | null = null;
export function setWsBatchPort(port: WsBatchPort | null): void {
  wsBatch = port;
}

// The microphone state at key-down, from the session that owns the microphone.
let micStateReader: () => string = () => "idle";
export function setMicStateReader(reader: () => string): void {
  micStateReader = reader;
}

interface ConnectionDiag {
  openedAt: number;
  wsCreated: boolean;
  wsOnopenFired: boolean;
  wsOncloseFired: boolean;
  cleanupCalled: boolean;
  finalized: boolean;
  lastWsReadyState: number | null;
  closeCode: number | null;
  closeReason: string | null;
  lastError: string | null;
}

let active = false;
let pageDiag: ConnectionDiag | null = null;
let sessionCounter = 0;
let altState: { session: number; voies: string[] } = { session: 0, voies: [] };
const altListeners = new Set<(e: AltLaneEvent) => void>();

export function subscribeAltLanes(listener: (e: AltLaneEvent) => void): () => void {
  altListeners.add(listener);
  return () => altListeners.delete(listener);
}
export const getAltLaneState = (): { session: number; voies: string[] } => ({ ...altState, voies: [...altState.voies] });
function publish(e: AltLaneEvent): void {
  for (const l of [...altListeners]) {
    try {
      l(e);
    } catch {
      /* a listener's fault stays its own */
    }
  }
}

/** The provider call's place in time from a reply's `srv_marks`, sent at S and received at R. */
export function providerTimingOf(marks: unknown, sentAt: number, receivedAt: number): ProviderTiming | null {
  if (!marks || typeof marks !== "object") return null;
  const m = marks as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const call = num(m.provider_call), done = num(m.provider_done), ready = num(m.response_ready);
  if (call === null || done === null || ready === null) return null;
  const roundTrip = receivedAt - sentAt - ready;
  const providerTime = done - call;
  if (!(roundTrip >= 0) || !(providerTime >= 0)) return null;
  const startMs = sentAt + roundTrip / 2 + call;
  return {
    startMs,
    endMs: startMs + providerTime,
    netRoundTripMs: roundTrip,
    backendBeforeMs: call,
    backendAfterMs: Math.max(0, (num(m.serverEndMs) ?? ready) - done),
  };
}

export function lostAudioSegments(t: Pick<AudioTimeline, "keyupMs" | "audioEndVsKeyupMs" | "audioEndMs">): Array<{ startMs: number; endMs: number; lostMs: number }> {
  if (t.keyupMs == null || t.audioEndVsKeyupMs == null) return [];
  if (t.audioEndVsKeyupMs < -10 && t.keyupMs > t.audioEndMs) return [{ startMs: t.audioEndMs, endMs: t.keyupMs, lostMs: round2(t.keyupMs - t.audioEndMs) }];
  return [];
}

export function parseAuditResult(msg: Record<string, unknown>): AudioAuditResult {
  const obj = (v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const s = (v: unknown) => (typeof v === "string" ? v : null);
  const side = (v: unknown): AudioAuditSide => {
    const o = obj(v);
    return { chunks: n(o.chunks), bytes: n(o.bytes), durationMs: n(o.durationMs ?? o.duration_ms), sha256: s(o.sha256), t0Ms: n(o.t0Ms ?? o.t0_ms) };
  };
  const p = obj(msg.provider);
  const d = obj(msg.deltas);
  const windows = Array.isArray(d.stallWindows) ? d.stallWindows : [];
  return {
    reqId: s(msg.reqId ?? msg.req_id),
    client: side(msg.client),
    server: side(msg.server),
    provider: {
      provider: s(p.provider),
      model: s(p.model),
      language: s(p.language),
      promptAudioSeconds: n(p.promptAudioSeconds),
      segmentsN: n(p.segmentsN),
      durationS: n(p.durationS),
    },
    deltas: {
      n: n(d.n),
      gapMaxMs: n(d.gapMaxMs),
      tailGapMs: n(d.tailGapMs),
      stallWindows: windows.flatMap((w) => {
        const o = obj(w);
        const a = n(o.relStartMs), b = n(o.relEndMs);
        if (a === null || b === null) return [];
        return [{ relStartMs: a, relEndMs: b, gapMs: n(o.gapMs) ?? b - a }];
      }),
    },
    integrityOk: typeof msg.integrityOk === "boolean" ? msg.integrityOk : null,
    durationDeltaProviderMs: n(msg.durationDeltaProviderMs),
  };
}

/** The forwarded segments with usable bounds, anchored at `anchorMs`. */
export function forwardSegments(provider: string, raw: unknown, anchorMs: number): SttForwardSegment[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((r) => {
    const o = (r ?? {}) as Record<string, unknown>;
    const first = o.first_sample, last = o.last_sample;
    if (typeof first !== "number" || typeof last !== "number" || !Number.isFinite(first) || !Number.isFinite(last) || last < first) return [];
    return [
      {
        provider: typeof o.provider === "string" ? o.provider : provider,
        firstSample: first,
        lastSample: last,
        bytes: typeof o.bytes === "number" ? o.bytes : (last - first) * 2,
        startMs: round2(anchorMs + first / 16),
        endMs: round2(anchorMs + last / 16),
      },
    ];
  });
}

function limitCode(reason: unknown): string {
  if (reason === "audio_quota_exceeded") return "voxtral_audio_quota_weekly";
  if (reason === "max_duration") return "voxtral_max_duration";
  return "voxtral_limit_reached";
}

const cfgNumber = (key: string): number | null => {
  try {
    const v = (loadCfg() as unknown as Record<string, unknown>)[key];
    const n = typeof v === "string" ? Number(v) : v;
    return typeof n === "number" && Number.isFinite(n) ? n : null;
  } catch {
    return null;
  }
};

const opusPossible = (): boolean =>
  isPerfToggleOn("perf_dictation_opus") &&
  typeof (globalThis as { AudioEncoder?: unknown }).AudioEncoder === "function" &&
  typeof (globalThis as { AudioData?: unknown }).AudioData === "function";

/** The socket address for one session; it holds the key, so it never leaves this module. */
function socketAddress(apiKey: string, dictationId: string | undefined, altOn: boolean, opus: boolean): string {
  let url = dictationSocketUrl() + "?api_key=" + encodeURIComponent(apiKey);
  if (dictationId) url += "&dictation_id=" + encodeURIComponent(dictationId);
  const delay = cfgNumber("dictation_rt_delay_ms");
  if (delay !== null && delay > 0) url += "&delay_ms=" + Math.round(delay);
  if (altOn) url += "&alt_delays=" + ALT_DELAY;
  const batch = wsBatch?.queryParts() ?? null;
  if (batch) {
    url += "&ws_batch=" + encodeURIComponent(batch.wsBatch);
    if (batch.batchBias) url += "&batch_bias=" + encodeURIComponent(batch.batchBias);
  }
  if (opus) url += "&audio_codec=opus";
  return url;
}

/** The address as it may be shown: without its query. */
export const socketAddressWithoutQuery = (): string => dictationSocketUrl();

const report = (checkpoint: string, message: string) => {
  try {
    chatPorts.reportErrorCheckpoint(checkpoint, message, null);
  } catch {
    /* never throws */
  }
};

export function startVoxtralSession(apiKey: string, cb: VoxtralCallbacks, options: VoxtralOptions = {}): Promise<VoxtralSession> {
  if (active) {
    const elapsed = pageDiag ? Date.now() - pageDiag.openedAt : 0;
    report("voxtral.singleton_stuck", "Session Voxtral déjà active (stale flag). last_diag=" + JSON.stringify(pageDiag) + " elapsed_ms=" + elapsed);
    return Promise.reject(new Error("Session Voxtral déjà active"));
  }
  active = true;
  const diag: ConnectionDiag = {
    openedAt: Date.now(),
    wsCreated: false,
    wsOnopenFired: false,
    wsOncloseFired: false,
    cleanupCalled: false,
    finalized: false,
    lastWsReadyState: null,
    closeCode: null,
    closeReason: null,
    lastError: null,
  };
  pageDiag = diag;
  const tCalled = performance.now();
  const t0 = options.debugT0 ?? tCalled;
  const rel = (t: number | null) => (t == null ? null : round2(t - t0));
  const altOn = (() => {
    const v = (loadCfg() as unknown as Record<string, unknown>).dictation_rt_alt_voies;
    return v === 1 || v === "1";
  })();
  const opusOk = opusPossible();
  const session = ++sessionCounter;
  const voies = ["realtime", ...(altOn ? [ALT_VOICE] : [])];
  altState = { session, voies };
  const openAlt = new Set<string>(altOn ? [ALT_VOICE] : []);

  const s = {
    ws: null as WebSocket | null,
    attempt: 0,
    opened: false,
    closedAfterOpen: false,
    finalized: false,
    endPending: false,
    endSentAt: null as number | null,
    cleanedUp: false,
    done: false,
    integrityArrived: false,
    failureSurfaced: false,
    closeNotified: false,
    realtimeFinalCalled: false,
    buffer: [] as ArrayBuffer[],
    pushed: false,
    captured: 0,
    preroll: 0,
    tailSamples: 0,
    waveform: [] as number[],
    wavePeak: 0,
    waveFill: 0,
    firstChunkAt: null as number | null,
    firstPostPrerollAt: null as number | null,
    seq: 0,
    sentBytes: 0,
    sent: [] as Uint8Array[],
    t0Epoch: null as number | null,
    stopAt: null as number | null,
    tailDoneAt: null as number | null,
    tailViaTimeout: 0,
    captureStartAt: null as number | null,
    inputLatency: null as number | null,
    nDeltas: 0,
    nDeltasAfterStop: 0,
    firstDeltaAt: null as number | null,
    lastDeltaAt: null as number | null,
    firstDeltaAfterStopAt: null as number | null,
    doneAt: null as number | null,
    doneViaTimeout: null as number | null,
    fallback: null as { provider: string; reason: string; at: number } | null,
    forwardProvider: null as string | null,
    forward: [] as SttForwardSegment[],
    opusArmed: false,
    encoder: null as null | { encode(d: unknown): void; flush(): Promise<void>; close(): void },
    packets: [] as string[],
    opusSamples: 0,
    timers: { open: null as unknown, retry: null as unknown, final: null as unknown, quiet: null as unknown, lanes: null as unknown },
  };
  const clear = (k: keyof typeof s.timers) => {
    if (s.timers[k] != null) clearTimeout(s.timers[k] as ReturnType<typeof setTimeout>);
    s.timers[k] = null;
  };

  const debug = (message: string, detail?: unknown) => {
    if (!options.debugConsole) return;
    const ms = (performance.now() - t0).toFixed(2).padStart(10);
    console.debug(`[voxtral] +${ms}ms  ${message}`, detail === undefined ? "" : JSON.stringify(detail));
  };
  const safe = (fn: () => void) => {
    try {
      fn();
    } catch {
      /* a caller's callback never breaks the session */
    }
  };
  const send = (rec: unknown) => s.ws?.send(JSON.stringify(rec));

  const ledgerBytes = () => {
    const all = new Uint8Array(s.sentBytes);
    let at = 0;
    for (const c of s.sent) {
      all.set(c, at);
      at += c.length;
    }
    return all;
  };
  const clientAudit = (): ClientAudit => ({
    chunks: s.sent.length,
    bytes: s.sentBytes,
    durationMs: round2(s.captured / 16),
    sha256: s.sent.length ? sha256HexOfBytes(ledgerBytes()) : null,
    t0Ms: s.t0Epoch,
  });

  const surfaceFailure = () => {
    if (s.failureSurfaced) return;
    s.failureSurfaced = true;
    if (s.opened) safe(() => cb.onError?.("WebSocket Voxtral error", "voxtral_ws_error"));
    else safe(() => cb.onError?.("WebSocket connect failed (handshake refused/unreachable)", "voxtral_ws_connect_failed"));
  };
  const notifyClose = () => {
    if (s.closeNotified) return;
    s.closeNotified = true;
    safe(() => cb.onClose?.({ done: s.done, nDeltas: s.nDeltas, failureSurfaced: s.failureSurfaced }));
  };

  const sendChunk = (chunk: ArrayBuffer) => {
    const bytes = new Uint8Array(chunk.slice(0));
    const seq = s.seq++;
    s.sent.push(bytes);
    s.sentBytes += bytes.length;
    if (s.t0Epoch === null) s.t0Epoch = Date.now();
    const digest = sha256HexOfBytes(bytes);
    if (s.opusArmed && s.encoder) {
      try {
        const AudioDataCtor = (globalThis as unknown as { AudioData: new (init: unknown) => unknown }).AudioData;
        const frames = bytes.length >> 1;
        const data = new AudioDataCtor({
          format: "s16",
          sampleRate: 16000,
          numberOfFrames: frames,
          numberOfChannels: 1,
          timestamp: Math.round((s.opusSamples * 1_000_000) / 16000),
          data: bytes,
        });
        s.opusSamples += frames;
        s.encoder.encode(data);
        return;
      } catch (err) {
        console.warn("[dictation-opus] encodeur en erreur, retour au PCM :", err);
        s.opusArmed = false;
      }
    }
    send({ type: "input_audio_buffer.append", seq, bytes: bytes.length, sha256: digest, t_ms: Date.now(), audio: bytesToBase64(bytes) });
  };

  const flushPackets = (all: boolean) => {
    while (s.packets.length >= 5 || (all && s.packets.length > 0)) {
      send({ type: "input_audio_buffer.append_opus", packets: s.packets.splice(0, 5), t_ms: Date.now() });
    }
  };

  const armOpus = () => {
    if (!opusOk || s.opusArmed) return;
    try {
      const Encoder = (globalThis as unknown as { AudioEncoder: new (init: unknown) => NonNullable<typeof s.encoder> & { configure(c: unknown): void } }).AudioEncoder;
      const enc = new Encoder({
        output: (packet: { byteLength: number; copyTo(dst: Uint8Array): void }) => {
          const b = new Uint8Array(packet.byteLength);
          packet.copyTo(b);
          s.packets.push(bytesToBase64(b));
          flushPackets(false);
        },
        error: (err: unknown) => {
          console.warn("[dictation-opus] encodeur en erreur, retour au PCM :", err);
          s.opusArmed = false;
        },
      });
      enc.configure({ codec: "opus", sampleRate: 16000, numberOfChannels: 1, bitrate: 24000 });
      s.encoder = enc;
      s.opusArmed = true;
    } catch (err) {
      console.warn("[dictation-opus] encodeur indisponible, PCM gardé :", err);
    }
  };

  const armQuiet = () => {
    const quiet = cfgNumber("dictation_rt_quiet_ms");
    if (quiet === null || quiet <= 0 || s.endSentAt === null || s.realtimeFinalCalled) return;
    clear("quiet");
    s.timers.quiet = setTimeout(() => {
      s.timers.quiet = null;
      if (s.cleanedUp || s.realtimeFinalCalled) return;
      s.realtimeFinalCalled = true;
      safe(() => cb.onRealtimeFinal?.(null));
    }, quiet);
  };

  const sendEnd = async () => {
    if (s.encoder) {
      const enc = s.encoder;
      s.encoder = null;
      try {
        await enc.flush();
      } catch (err) {
        console.warn("[dictation-opus] flush en erreur :", err);
      }
      flushPackets(true);
      try {
        enc.close();
      } catch {
        /* already closed */
      }
    }
    const audit = clientAudit();
    s.endSentAt = Date.now();
    send({ type: "session.end", audio_integrity: { chunks: audit.chunks, bytes: audit.bytes, sha256: audit.sha256, duration_ms: audit.durationMs, t0_ms: audit.t0Ms } });
    armQuiet();
  };

  const buildTimeline = (): AudioTimeline => {
    const prerollMs = s.preroll / 16;
    const duration = s.captured / 16;
    const anchor: "capture" | "arrival" = s.captureStartAt !== null ? "capture" : "arrival";
    const start = s.captureStartAt !== null ? s.captureStartAt - t0 : s.firstChunkAt !== null ? s.firstChunkAt - t0 - prerollMs : -prerollMs;
    const end = start + duration;
    const keyup = s.stopAt !== null ? s.stopAt - t0 : null;
    const startKnown = s.captureStartAt !== null || s.firstChunkAt !== null;
    const violation = startKnown && -start > (anchor === "capture" ? 25 : 60) ? round2(-start) : null;
    if (violation !== null) console.error("[voxtral] audio antérieur à l'appui :", violation, "ms");
    const wave = [...s.waveform];
    if (s.waveFill > 0) wave.push(Math.round((s.wavePeak / 32768) * 1000) / 1000);
    const stt = s.forward;
    const sttStart = stt.length ? Math.min(...stt.map((x) => x.startMs)) : null;
    const sttEnd = stt.length ? Math.max(...stt.map((x) => x.endMs)) : null;
    return {
      keydownMs: 0,
      keyupMs: keyup === null ? null : round2(keyup),
      audioStartMs: round2(start),
      audioEndMs: round2(end),
      audioDurationMs: round2(duration),
      prerollMs: round2(prerollMs),
      audioEndVsKeyupMs: keyup === null ? null : round2(end - keyup),
      inputLatencyMs: s.inputLatency === null ? null : round2(s.inputLatency),
      audioAnchor: anchor,
      preKeydownViolationMs: violation,
      warmupStartMs: options.micWarmStartAtMs == null ? null : round2(options.micWarmStartAtMs - t0),
      warmupEndMs: options.micWarmAtMs == null ? null : round2(options.micWarmAtMs - t0),
      epochMsAtKeydown: round2(Date.now() - (performance.now() - t0)),
      waveform: wave,
      waveBucketMs: 20,
      sttStartMs: sttStart,
      sttEndMs: sttEnd,
      sttEndVsAudioEndMs: sttEnd === null ? null : round2(sttEnd - end),
      sttProvider: stt.length ? s.forwardProvider : null,
      sttForwardSegments: stt,
    };
  };

  const closeSocket = (delayMs: number) => {
    const ws = s.ws;
    if (!ws) return notifyClose();
    const shut = () => {
      try {
        ws.close(1000);
      } catch {
        /* already closing */
      }
    };
    if (delayMs > 0) setTimeout(shut, delayMs);
    else shut();
    if (ws.readyState === 3) notifyClose();
  };

  const cleanup = (budgetExhausted = false) => {
    if (s.cleanedUp) return;
    s.cleanedUp = true;
    diag.cleanupCalled = true;
    for (const k of Object.keys(s.timers) as Array<keyof typeof s.timers>) clear(k);
    for (const name of openAlt) publish({ session, kind: "error", name, atEpochMs: Date.now(), provider: null, code: "closed" });
    openAlt.clear();
    if (wsBatch?.pending()) wsBatch.end();
    if (!diag.wsOncloseFired && !(s.done && s.finalized) && s.opened) report("voxtral.cleanup_without_onclose", JSON.stringify(diag));
    active = false;
    if (s.stopAt !== null) {
      const now = performance.now();
      const detail = {
        fallback: s.fallback?.provider ?? null,
        fallback_reason: s.fallback?.reason ?? null,
        stop_to_fallback_ms: s.fallback ? Math.round(s.fallback.at - s.stopAt) : null,
        fallback_to_done_ms: s.fallback && s.doneAt !== null ? Math.round(s.doneAt - s.fallback.at) : null,
        stop_to_done_ms: s.doneAt !== null ? Math.round(s.doneAt - s.stopAt) : null,
        stop_to_cleanup_ms: Math.round(now - s.stopAt),
        done_via_timeout: s.doneViaTimeout,
        n_deltas: s.nDeltas,
        n_deltas_after_stop: s.nDeltasAfterStop,
      };
      if (s.fallback || s.doneViaTimeout === 1) logSlowInteraction("voxtral_finalize_fallback", now - s.stopAt, detail, 0);
      else logSlowInteraction("voxtral_finalize", now - s.stopAt, detail, 3000);
    }
    if (s.captured > 0) {
      const timeline = buildTimeline();
      if (s.sent.length && cb.onAudioTimeline) {
        try {
          const blob = new Blob([pcmWav(s.sent) as BlobPart], { type: "audio/wav" });
          timeline.replayAudioUrl = URL.createObjectURL(blob);
        } catch {
          console.warn("[voxtral][replay] encodage WAV impossible — timeline et audit préservés");
        }
      }
      safe(() => cb.onAudioTimeline?.(timeline));
    }
    const audit = clientAudit();
    safe(() => cb.onClientAudit?.(audit));
    debug("cleanup", {
      session_iso: new Date().toISOString(),
      build_rev: "r17",
      tag: options.debugTag ?? "session",
      mic_state_at_keydown: options.micStateAtKeydown ?? micStateReader(),
      t_session_called_ms: rel(tCalled),
      t_first_chunk_ms: rel(s.firstChunkAt),
      t_first_post_preroll_chunk_ms: rel(s.firstPostPrerollAt),
      t_stop_called_ms: rel(s.stopAt),
      t_tail_done_ms: rel(s.tailDoneAt),
      t_transcription_done_ms: rel(s.doneAt),
      t_cleanup_called_ms: rel(performance.now()),
      t_first_delta_ms: rel(s.firstDeltaAt),
      t_last_delta_ms: rel(s.lastDeltaAt),
      t_first_delta_after_stop_ms: rel(s.firstDeltaAfterStopAt),
      preroll_samples: s.preroll,
      tail_samples: s.tailSamples,
      tail_via_timeout: s.tailViaTimeout,
      n_deltas: s.nDeltas,
      n_deltas_after_stop: s.nDeltasAfterStop,
      done_via_timeout: s.doneViaTimeout,
    });
    s.buffer = [];
    if (budgetExhausted || !s.ws) return notifyClose();
    if (s.opened && s.ws.readyState === 1 && s.pushed && !s.finalized) {
      void sendEnd().finally(() => closeSocket(500));
    } else closeSocket(0);
  };

  const endAfterLanes = () => {
    const batchPending = wsBatch?.pending() ?? false;
    if (openAlt.size === 0 && !batchPending) return cleanup();
    clear("lanes");
    s.timers.lanes = setTimeout(() => {
      s.timers.lanes = null;
      for (const name of openAlt) publish({ session, kind: "error", name, atEpochMs: Date.now(), provider: null, code: "timeout" });
      openAlt.clear();
      wsBatch?.end();
      cleanup();
    }, batchPending ? ALT_WAIT_BATCH_MS : ALT_WAIT_MS);
  };
  const laneEnded = (name: string) => {
    openAlt.delete(name);
    if (s.done && s.finalized && s.timers.lanes != null && openAlt.size === 0 && !(wsBatch?.pending() ?? false)) cleanup();
  };

  const onMessage = (data: unknown) => {
    if (s.cleanedUp || typeof data !== "string") return;
    let msg: Record<string, unknown>;
    try {
      const parsed = JSON.parse(data);
      if (!parsed || typeof parsed !== "object") return;
      msg = parsed as Record<string, unknown>;
    } catch {
      return;
    }
    const now = Date.now();
    switch (msg.type) {
      case "audio.codec":
        if (msg.codec === "opus") armOpus();
        return;
      case "batch.armed":
      case "batch.result":
      case "batch.error":
        wsBatch?.onMessage(msg, s.endSentAt);
        if (s.done && s.finalized && s.timers.lanes != null && openAlt.size === 0 && !(wsBatch?.pending() ?? false)) cleanup();
        return;
      case "voxtral_alt.delta":
        if (msg.delay === ALT_DELAY) publish({ session, kind: "delta", name: ALT_VOICE, text: String(msg.text ?? ""), atEpochMs: now, provider: null });
        return;
      case "voxtral_alt.done":
        if (msg.delay !== ALT_DELAY) return;
        publish({ session, kind: "done", name: ALT_VOICE, atEpochMs: now, provider: s.endSentAt === null ? null : providerTimingOf(msg.srv_marks, s.endSentAt, now) });
        return laneEnded(ALT_VOICE);
      case "voxtral_alt.error":
        if (msg.delay !== ALT_DELAY) return;
        publish({ session, kind: "error", name: ALT_VOICE, atEpochMs: now, provider: null, code: typeof msg.code === "string" ? msg.code : "unknown" });
        return laneEnded(ALT_VOICE);
      case "transcription.text.delta": {
        const text = typeof msg.text === "string" ? msg.text : typeof msg.delta === "string" ? msg.delta : "";
        const t = performance.now();
        s.nDeltas += 1;
        s.firstDeltaAt ??= t;
        s.lastDeltaAt = t;
        if (s.stopAt !== null) {
          s.nDeltasAfterStop += 1;
          s.firstDeltaAfterStopAt ??= t;
        }
        if (text) {
          safe(() => cb.onDelta(text));
          armQuiet();
        }
        return;
      }
      case "audio.stt_forward": {
        const provider = typeof msg.provider === "string" ? msg.provider : "unknown";
        const anchor = s.captureStartAt !== null ? s.captureStartAt - t0 : s.firstChunkAt !== null ? s.firstChunkAt - t0 - s.preroll / 16 : 0;
        s.forwardProvider = provider;
        s.forward = forwardSegments(provider, msg.segments, anchor);
        return;
      }
      case "audio.integrity.result":
        s.integrityArrived = true;
        safe(() => cb.onAudioIntegrity?.(msg as unknown as IntegrityResult));
        return;
      case "audio.audit.result":
        safe(() => cb.onAuditResult?.(parseAuditResult(msg)));
        return;
      case "transcription.done": {
        if (s.sent.length && !s.integrityArrived) debug("backend_result_missing", clientAudit());
        s.done = true;
        s.doneAt = performance.now();
        if (!s.realtimeFinalCalled) {
          s.realtimeFinalCalled = true;
          clear("quiet");
          const timing = s.endSentAt === null ? null : providerTimingOf(msg.srv_marks, s.endSentAt, now);
          publish({ session, kind: "main-done", name: "realtime", atEpochMs: now, provider: timing });
          safe(() => cb.onRealtimeFinal?.(timing));
        }
        if (s.finalized) {
          s.doneViaTimeout = 0;
          clear("final");
          endAfterLanes();
        } else closeSocket(0);
        return;
      }
      case "fallback.batch_used":
      case "fallback.gladia_used": {
        const provider = msg.type === "fallback.batch_used" ? "mistral_batch" : "gladia";
        const reason = typeof msg.reason === "string" ? msg.reason : "realtime_unavailable";
        s.fallback = { provider, reason, at: performance.now() };
        if (s.timers.final != null) armFinal();
        safe(() => cb.onFallback?.(provider, reason));
        return;
      }
      case "session.limit_reached":
        safe(() => cb.onError?.(typeof msg.message === "string" && msg.message ? msg.message : "Limite de dictée atteinte.", limitCode(msg.reason)));
        return;
      case "error": {
        const e = (msg.error ?? {}) as Record<string, unknown>;
        safe(() => cb.onError?.(typeof e.message === "string" && e.message ? e.message : "Erreur Voxtral", typeof e.code === "string" ? e.code : "voxtral_error"));
        return;
      }
      default:
        return;
    }
  };

  const armFinal = () => {
    clear("final");
    s.timers.final = setTimeout(() => {
      s.timers.final = null;
      if (s.done) return;
      s.doneViaTimeout = 1;
      cleanup();
    }, FINAL_TIMEOUT_MS);
  };

  const onOpen = async () => {
    clear("open");
    s.opened = true;
    diag.wsOnopenFired = true;
    if (s.attempt >= 2) report("voxtral.ws_connect_recovered", `handshake WS OK à la tentative ${s.attempt}/${MAX_ATTEMPTS}`);
    try {
      send({ type: "session.update", session: { input_audio_format: "pcm16", input_audio_transcription: { model: "voxtral-mini-latest", language: "fr" } } });
      safe(() => cb.onWsOpen?.(Date.now()));
      const waiting = s.buffer;
      s.buffer = [];
      for (const c of waiting) sendChunk(c);
      if (s.endPending) {
        s.endPending = false;
        await sendEnd();
      }
      safe(() => cb.onReady?.());
    } catch (err) {
      safe(() => cb.onError?.(err instanceof Error ? err.message : String(err), "voxtral_ws_error"));
      cleanup();
    }
  };

  const connect = () => {
    if (s.cleanedUp) return;
    s.attempt += 1;
    let ws: WebSocket;
    try {
      ws = auditedWebSocket(socketAddress(apiKey, options.dictationId, altOn, opusOk), "dictee-temps-reel", s.attempt - 1);
    } catch (err) {
      if (s.attempt === 1) {
        active = false;
        throw err;
      }
      diag.lastError = err instanceof Error ? err.message : String(err);
      return afterFailedAttempt();
    }
    s.ws = ws;
    diag.wsCreated = true;
    ws.binaryType = "arraybuffer";
    s.timers.open = setTimeout(() => {
      s.timers.open = null;
      if (!s.opened) {
        try {
          ws.close();
        } catch {
          /* closing */
        }
      }
    }, OPEN_TIMEOUT_MS);
    let openedHere = false;
    ws.addEventListener("open", () => {
      if (s.ws !== ws || s.cleanedUp) return;
      openedHere = true;
      void onOpen();
    });
    ws.addEventListener("message", (e) => {
      if (s.ws === ws) onMessage((e as MessageEvent).data);
    });
    ws.addEventListener("error", () => {
      diag.lastError = "socket error";
      diag.lastWsReadyState = ws.readyState;
      if (openedHere && !s.cleanedUp) surfaceFailure();
    });
    ws.addEventListener("close", (e) => {
      if (s.ws !== ws) return;
      const ev = e as CloseEvent;
      diag.wsOncloseFired = true;
      diag.closeCode = ev.code;
      diag.closeReason = ev.reason;
      diag.lastWsReadyState = ws.readyState;
      clear("open");
      if (!openedHere) {
        if (s.cleanedUp) return notifyClose();
        if (ev.code === 1000) {
          // Closed on purpose by the peer: not retried, but the user still hears of it.
          surfaceFailure();
          cleanup(true);
          return;
        }
        return afterFailedAttempt();
      }
      s.closedAfterOpen = true;
      if (!s.cleanedUp) cleanup();
      notifyClose();
    });
  };

  const afterFailedAttempt = () => {
    if (s.attempt >= MAX_ATTEMPTS) {
      surfaceFailure();
      cleanup(true);
      return;
    }
    const base = RETRY_DELAYS_MS[Math.min(s.attempt - 1, RETRY_DELAYS_MS.length - 1)]!;
    const delay = base + Math.round(base * Math.random() * 0.2);
    s.timers.retry = setTimeout(() => {
      s.timers.retry = null;
      connect();
    }, delay);
  };

  const api: VoxtralSession = {
    pushAudio(chunk) {
      const samples = chunk.byteLength >> 1;
      const view = new Int16Array(chunk, 0, samples);
      for (let i = 0; i < samples; i++) {
        const a = Math.abs(view[i]!);
        if (a > s.wavePeak) s.wavePeak = a;
        if (++s.waveFill === WAVE_BUCKET) {
          s.waveform.push(Math.round((s.wavePeak / 32768) * 1000) / 1000);
          s.wavePeak = 0;
          s.waveFill = 0;
        }
      }
      const now = performance.now();
      if (!s.pushed) {
        s.pushed = true;
        s.firstChunkAt = now;
        s.preroll = samples;
      } else s.firstPostPrerollAt ??= now;
      s.captured += samples;
      s.tailSamples = samples;
      if (s.cleanedUp || s.closedAfterOpen) return;
      if (!s.opened) {
        s.buffer.push(chunk.slice(0));
        return;
      }
      sendChunk(chunk);
    },
    finalize() {
      if (s.finalized || s.cleanedUp) return;
      s.finalized = true;
      diag.finalized = true;
      if (s.captured > 0) safe(() => cb.onAudioTxEnd?.(Date.now()));
      if (!s.pushed) {
        report("voxtral.finalize_no_audio", "finalize() sans audio capté — session.end évité (anti voxtral_unknown). micState=" + micStateReader());
        cleanup();
        queueMicrotask(() => safe(() => cb.onError?.("Aucun son capté avant la fin de la dictée", "mic_no_audio")));
        return;
      }
      if (s.opened && s.ws?.readyState === 1) void sendEnd();
      else s.endPending = true;
      armFinal();
    },
    stop() {
      cleanup();
    },
    markStop() {
      s.stopAt ??= performance.now();
    },
    markTailDone(viaTimeout) {
      if (s.tailDoneAt !== null) return;
      s.tailDoneAt = performance.now();
      s.tailViaTimeout = viaTimeout ? 1 : 0;
      if (s.captured > 0) {
        const t = buildTimeline();
        safe(() => cb.onCaptureClosed?.({ epochMsAtKeydown: t.epochMsAtKeydown, audioStartMs: t.audioStartMs, audioEndMs: t.audioEndMs, keyupMs: t.keyupMs }));
      }
    },
    markCaptureStart(inputLatencyMs) {
      if (s.captureStartAt !== null) return;
      s.inputLatency = inputLatencyMs;
      s.captureStartAt = performance.now() - inputLatencyMs;
    },
    logEvent(text) {
      debug(text);
    },
  };

  publish({ session, kind: "start", name: "realtime", atEpochMs: Date.now(), provider: null, voies });
  try {
    connect();
  } catch (err) {
    return Promise.reject(err);
  }
  return Promise.resolve(api);
}

export const isVoxtralSessionActive = (): boolean => active;

export function resetVoxtralForTests(): void {
  active = false;
  pageDiag = null;
  altListeners.clear();
}
