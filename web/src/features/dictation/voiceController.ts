// The life of one dictation in a page: the microphone, the streaming session (or the local
// stream), every chunk forwarded, deltas handed to the caller, the release, the wait for the end,
// one replay on a fresh session when the first one died, and the forensic record.
import { chatPorts } from "$features/chat";
import { invoke } from "$lib/bridge";
import {
  ensureMicWarm,
  getCaptureProducer,
  getMicState,
  getMicWarmAt,
  getMicWarmStartAt,
  releaseMic,
  startDictationCapture,
  stopDictationCapture,
  takeCaptureAnchor,
  type CaptureHandlers,
  type MicSessionState,
} from "./micSession";
import { startVoxtralSession, type AudioAuditResult, type AudioTimeline, type ClientAudit, type ProviderTiming, type VoxtralCallbacks, type VoxtralOptions, type VoxtralSession } from "./voxtral";
import { prewarmDictationCalls } from "./dictationPick";
import { isLocalEngineReady } from "./sttLocal";
import { createDictationRecorder, type DictationRecorder } from "./dictationRecorder";
import { localNotReady } from "$features/dictation-door";

export const FINALIZE_TIMEOUT_MS = 45_000;
export const SECOND_STOP_RESET_MS = 2_500;

const NOT_REPLAYABLE = new Set([
  "rate_limited",
  "audio_quota_exceeded",
  "voxtral_audio_quota_exceeded",
  "voxtral_audio_quota_weekly",
  "audio_too_short",
  "all_providers_failed",
  "mic_denied",
  "mic_no_audio",
  "mic_windows_audio_unavailable",
  "mic_process_audio_unavailable",
  "capture_short",
  "empty_transcription",
]);

export function classifyStopCode(code: string | null | undefined): string {
  const c = code ?? "";
  if (c === "mic_windows_audio_unavailable" || c === "mic_process_audio_unavailable" || c === "mic_no_audio") return "mic_no_audio";
  if (c === "capture_short") return "capture_short";
  if (c === "mic_denied") return "mic_denied";
  if (c === "voxtral_ws_connect_failed") return "ws_connect_failed";
  if (c === "voxtral_ws_error") return "ws_lost";
  if (["rate_limited", "audio_quota_exceeded", "voxtral_audio_quota_exceeded", "voxtral_audio_quota_weekly"].includes(c)) return "rate_limited";
  if (c === "stt_local_error") return "local_error";
  if (c === "empty_transcription" || /provider|mistral|gladia|audio_too_short|all_providers_failed/i.test(c)) return "provider_error";
  return "unknown_error";
}

export function classifyMicError(message: string): string | null {
  if (/refus|not allowed|notallowederror|permission|denied/i.test(message)) return "mic_denied";
  if (/périphérique micro|aucun.*micro|arrêté immédiat|occup|notfounderror|notreadableerror|overconstrained|\bdevice\b|warm-?up failed|no.*audio/i.test(message)) return "mic_no_audio";
  return null;
}

export interface StopReason {
  reason: string;
  code: string | null;
  message: string;
  engine: string;
  chunks: number;
  deliveredTextLen: number;
  replayUsed: boolean;
}

export interface VoiceControllerOptions {
  getApiKey: () => string | null | Promise<string | null>;
  getEngine?: () => "voxtral" | "local";
  getGladiaParallel?: () => boolean;
  debugConsole?: boolean;
  onDelta: (text: string) => void;
  onDictationId?: (id: string) => void;
  onError?: (message: string, code: string | null) => void;
  onNeedsAccount?: () => void;
  onStop?: () => void;
  onRealtimeFinal?: (timing: ProviderTiming | null) => void;
  onFallback?: (provider: string, reason: string) => void;
  onReplay?: (code: string | null, chunks: number, delivered: string) => void;
  onWarmStart?: () => void;
  onWarmReady?: () => void;
  onCaptureStart?: (ms: number) => void;
  onFinalizingChange?: (finalizing: boolean) => void;
  onRecordingChange?: (recording: boolean) => void;
  onStopReason?: (r: StopReason) => void;
  onAudioTimeline?: (t: AudioTimeline & { dictationId: string }) => void;
  onAuditDeltas?: (deltas: AudioAuditResult["deltas"]) => void;
  onPcmFrame?: (samples: Int16Array) => void;
  onClip?: (chunks: ArrayBuffer[], releasedAtMs: number) => void;
  onGladiaDelta?: (text: string) => void;
  onGladiaFinal?: (text: string) => void;
  onGladiaError?: (message: string) => void;
  /** Makes the dictation identifier; automation runs name theirs. */
  makeDictationId?: () => string;
}

/** What the controller uses of the page; tests hand in fakes. */
export interface VoiceDeps {
  ensureMicWarm: () => Promise<void>;
  startDictationCapture: (h: CaptureHandlers) => Promise<void>;
  stopDictationCapture: (done: (timedOut: boolean) => void) => void;
  getMicState: () => MicSessionState;
  takeCaptureAnchor: () => number | null;
  getMicWarmStartAt: () => number | null;
  getMicWarmAt: () => number | null;
  getCaptureProducer: () => { producer: string; switched: boolean };
  releaseMic: () => Promise<void> | void;
  startVoxtralSession: (key: string, cb: VoxtralCallbacks, o: VoxtralOptions) => Promise<VoxtralSession>;
  prewarm: () => Promise<void>;
  invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
  isLocalEngineReady: () => Promise<boolean>;
  onLocalNotReady: () => void;
  report: (checkpoint: string, message: string) => void;
  recorder: DictationRecorder;
  nextFrames: () => Promise<void>;
}

const twoFrames = (): Promise<void> =>
  new Promise((resolve) => {
    const raf = globalThis.requestAnimationFrame;
    const cap = setTimeout(resolve, 80);
    if (!raf) return;
    raf(() => raf(() => (clearTimeout(cap), resolve())));
  });

export { setLocalNotReadyHandler } from "$features/dictation-door";

const defaultDeps = (): VoiceDeps => ({
  ensureMicWarm,
  startDictationCapture,
  stopDictationCapture,
  getMicState,
  takeCaptureAnchor,
  getMicWarmStartAt,
  getMicWarmAt,
  getCaptureProducer,
  releaseMic,
  startVoxtralSession,
  prewarm: prewarmDictationCalls,
  invoke,
  isLocalEngineReady,
  // The main window's install proposal, else the local panel of the dictation settings.
  onLocalNotReady: () => {
    const handler = localNotReady();
    if (handler) return void handler();
    globalThis.dispatchEvent?.(new CustomEvent("zentrova:open-settings", { detail: { category: "voice" } }));
  },
  report: (checkpoint, message) => {
    try {
      chatPorts.reportErrorCheckpoint(checkpoint, message, null);
    } catch {
      /* reports never fail a dictation */
    }
  },
  recorder: createDictationRecorder(),
  nextFrames: twoFrames,
});

// The mic lease: the last controller that opened the microphone is the one allowed to release it.
let leaseHolder: symbol | null = null;

// The active controller: the composer's, which the halo's stop edge stops.
export interface ActiveVoiceController {
  stop(trigger?: string): void;
  toggle(): void;
  isActive(): boolean;
}
let activeController: ActiveVoiceController | null = null;
export function registerActiveVoiceController(c: ActiveVoiceController): () => void {
  activeController = c;
  return () => {
    if (activeController === c) activeController = null;
  };
}
export const getActiveVoiceController = (): ActiveVoiceController | null => activeController;

const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function createVoiceController(opts: VoiceControllerOptions, depsOverride: Partial<VoiceDeps> = {}) {
  const d: VoiceDeps = { ...defaultDeps(), ...depsOverride };
  const lease = Symbol("mic-lease");
  const engineOf = () => opts.getEngine?.() ?? "voxtral";

  let dictationId: string | null = null;
  let engine = "voxtral";
  let session: VoxtralSession | null = null;
  let starting = false;
  let stopDuringStart: string | null = null;
  let capturing = false;
  let recording = false;
  let finalizing = false;
  let finalizingSince = 0;
  let finalizeTimer: ReturnType<typeof setTimeout> | null = null;
  let replaying = false;
  let replayUsed = false;
  let localActive = false;
  let localBlocked = false;
  let localChain: Promise<void> = Promise.resolve();
  let failed = false;
  let disposed = false;
  let captureStopped = false;
  let releasedAt: number | null = null;
  let buffer: ArrayBuffer[] = [];
  let delivered = "";
  let nDeltas = 0;
  let replayPrefix = "";
  let deferred: { message: string; code: string | null } | null = null;
  let shortfall: number | null = null;
  let queuedLog: string[] = [];
  let firstCaptureStart = true;

  const setRecording = (on: boolean) => {
    if (recording === on) return;
    recording = on;
    opts.onRecordingChange?.(on);
  };
  const setFinalizing = (on: boolean) => {
    if (finalizing === on) return;
    finalizing = on;
    if (finalizeTimer) clearTimeout(finalizeTimer);
    finalizeTimer = null;
    if (on) {
      finalizingSince = performance.now();
      finalizeTimer = setTimeout(() => {
        finalizeTimer = null;
        if (finalizing && !disposed) forceReset("finalize_timeout");
      }, FINALIZE_TIMEOUT_MS);
    }
    opts.onFinalizingChange?.(on);
  };
  const claimLease = () => {
    leaseHolder = lease;
  };
  const giveLeaseBack = () => {
    if (leaseHolder !== lease) return;
    leaseHolder = null;
    void Promise.resolve(d.releaseMic()).catch(() => {});
  };
  const stopReason = (reason: string, code: string | null, message: string) => {
    const r: StopReason = { reason, code, message, engine, chunks: buffer.length, deliveredTextLen: delivered.length, replayUsed };
    d.recorder.terminal({ reason, code, engine, chunks: r.chunks, deliveredTextLen: r.deliveredTextLen, replayUsed });
    try {
      opts.onStopReason?.(r);
    } catch {
      /* the caller's fault */
    }
  };
  const newDictation = (eng: string) => {
    engine = eng;
    dictationId = (opts.makeDictationId ?? (() => crypto.randomUUID()))();
    d.recorder.begin(dictationId, eng);
    return dictationId;
  };
  const resetPerDictation = () => {
    buffer = [];
    delivered = "";
    nDeltas = 0;
    replayPrefix = "";
    replaying = false;
    replayUsed = false;
    deferred = null;
    failed = false;
    shortfall = null;
    captureStopped = false;
    releasedAt = null;
    firstCaptureStart = true;
  };
  const replayable = (code: string | null) => !replayUsed && !disposed && buffer.length > 0 && (code === null || !NOT_REPLAYABLE.has(code));

  const deliver = (text: string) => {
    let t = text;
    if (replaying && replayPrefix) {
      if (replayPrefix.startsWith(t)) {
        replayPrefix = replayPrefix.slice(t.length);
        t = "";
      } else if (t.startsWith(replayPrefix)) {
        t = t.slice(replayPrefix.length);
        replayPrefix = "";
      } else replayPrefix = "";
    }
    if (!t) return;
    delivered += t;
    nDeltas += 1;
    opts.onDelta(t);
  };

  const fail = (message: string, code: string | null) => {
    failed = true;
    const classified = classifyStopCode(code);
    stopReason(classified, code, message);
    opts.onError?.(message, code);
  };

  const endDictation = () => {
    replaying = false;
    setRecording(false);
    setFinalizing(false);
    opts.onStop?.();
  };

  function callbacks(isReplay: boolean): VoxtralCallbacks {
    const live = () => !isReplay || replaying;
    let me: VoxtralSession | null = null;
    let ended = false;
    const cb: VoxtralCallbacks & { bind(s: VoxtralSession): void } = {
      bind(s) {
        me = s;
      },
      onDelta: (text) => {
        if (disposed) return;
        deliver(text);
      },
      onError: (message, code) => {
        if (disposed) return;
        if (!isReplay && !failed && replayable(code || null)) {
          deferred = { message, code: code || null };
          return;
        }
        if (failed) return;
        fail(message, code || null);
        ended = true;
        if (session === me) session = null;
        if (capturing) {
          capturing = false;
          d.stopDictationCapture(() => {});
        }
        me?.stop();
        endDictation();
      },
      onRealtimeFinal: (timing) => {
        if (disposed) return;
        setFinalizing(false);
        opts.onRealtimeFinal?.(timing);
      },
      onClose: (info) => {
        if (disposed || ended) return;
        ended = true;
        if (session === me) session = null;
        if (info.done && shortfall !== null && shortfall < -10) {
          if (!failed) fail(`La capture audio s’est interrompue ${Math.round(-shortfall)} ms avant le relâchement`, "capture_short");
        } else if (info.done) {
          if (!failed) stopReason("completed", null, "");
        } else if (!isReplay && !failed && replayable(deferred?.code ?? null)) {
          stopReason("replay_attempted", deferred?.code ?? null, deferred?.message ?? "");
          void replay();
          return;
        } else if (!failed) {
          fail(deferred?.message ?? "Transcription interrompue", deferred?.code ?? null);
        }
        endDictation();
      },
      onFallback: (provider, reason) => {
        if (live()) opts.onFallback?.(provider, reason);
      },
      onCaptureClosed: (info) => {
        shortfall = info.keyupMs === null ? null : info.audioEndMs - info.keyupMs;
        d.recorder.captureClosed({ keyupMs: info.keyupMs, audioStartMs: info.audioStartMs, audioEndMs: info.audioEndMs });
      },
      onAudioTimeline: (t) => {
        const stamped = { ...t, dictationId: dictationId ?? "" };
        d.recorder.timeline(stamped);
        opts.onAudioTimeline?.(stamped);
      },
      onClientAudit: (a: ClientAudit) => {
        if (!isReplay) d.recorder.client(a);
      },
      onAuditResult: (r) => {
        if (isReplay) return;
        d.recorder.backend(r);
        try {
          opts.onAuditDeltas?.(r.deltas);
        } catch {
          /* ignored */
        }
      },
    };
    return cb;
  }
  const openSession = async (key: string, isReplay: boolean, extra: VoxtralOptions) => {
    const cb = callbacks(isReplay) as VoxtralCallbacks & { bind(s: VoxtralSession): void };
    const s = await d.startVoxtralSession(key, cb, { dictationId: dictationId ?? undefined, ...extra });
    cb.bind(s);
    return s;
  };

  let apiKeyForReplay = "";
  async function replay(): Promise<void> {
    replaying = true;
    replayUsed = true;
    replayPrefix = delivered;
    const code = deferred?.code ?? null;
    opts.onReplay?.(code, buffer.length, delivered);
    d.report("voxtral.replay_attempt", `session realtime morte (${code ?? "no_done"}) — replay de ${buffer.length} chunks, préfixe livré ${delivered.length} chars`);
    try {
      const s = await openSession(apiKeyForReplay, true, { debugTag: "replay", micStateAtKeydown: d.getMicState() });
      if (disposed) return s.stop();
      for (const c of buffer) s.pushAudio(c);
      session = s;
      if (captureStopped) {
        s.markStop();
        s.markTailDone(false);
        s.finalize();
      }
    } catch (err) {
      console.warn("[voiceController] replay failed:", err);
      d.report("voiceController.replay_open_failure", errText(err));
      failed = true;
      stopReason("replay_failed", code, deferred?.message ?? errText(err));
      opts.onError?.(deferred?.message ?? errText(err), code);
      replaying = false;
      setRecording(false);
      setFinalizing(false);
      opts.onStop?.();
    }
  }

  const onChunk = (chunk: ArrayBuffer) => {
    const samples = new Int16Array(chunk);
    d.recorder.audioChunk(samples);
    buffer.push(chunk);
    session?.pushAudio(chunk);
    try {
      opts.onPcmFrame?.(samples);
    } catch {
      /* ignored */
    }
  };

  /** A stop pressed during the start runs once the start is over, whatever its end. */
  const runPendingStop = () => {
    if (!stopDuringStart) return;
    const t = stopDuringStart;
    stopDuringStart = null;
    stop(t);
  };

  async function startLocal(): Promise<void> {
    if (!(await d.isLocalEngineReady().catch(() => false))) {
      d.onLocalNotReady();
      return;
    }
    newDictation("local");
    opts.onDictationId?.(dictationId!);
    starting = true;
    resetPerDictation();
    localBlocked = false;
    localChain = Promise.resolve();
    try {
      claimLease();
      await d.ensureMicWarm();
      await d.invoke("stt_local_stream_start", { lang: "fr-FR" });
      await d.startDictationCapture({
        onChunk: (chunk) => {
          const samples = new Int16Array(chunk);
          d.recorder.audioChunk(samples);
          buffer.push(chunk);
          const copy = Array.from(samples);
          localChain = localChain.then(async () => {
            if (localBlocked) return;
            try {
              const reply = await d.invoke<{ text?: string }>("stt_local_stream_push", { samples: copy });
              if (reply?.text) deliver(reply.text);
            } catch (err) {
              localBlocked = true;
              d.report("voiceController.stt_local_stream.push_failure", errText(err));
              fail("Dictée locale : " + errText(err), "stt_local_error");
            }
          });
        },
        onError: (message, code) => {
          fail(message, code || classifyMicError(message));
          d.stopDictationCapture(() => {});
          localActive = false;
          endDictation();
        },
        onCaptureDiagnostic: (x) => d.recorder.captureDiagnosis(x),
        onMaxDuration: () => stop("max_duration"),
      });
      localActive = true;
      setRecording(true);
    } catch (err) {
      console.warn("[voiceController] startLocal() failed:", err);
      const message = errText(err);
      const code = classifyMicError(message);
      failed = true;
      stopReason(code ?? "local_error", code ?? "stt_local_error", message);
      opts.onError?.(message, code);
      d.report("voiceController.startLocal.failure", message);
      giveLeaseBack();
    } finally {
      starting = false;
      runPendingStop();
    }
  }

  async function start(pressAt: number = performance.now()): Promise<void> {
    if (disposed || session || starting || replaying || localActive) return;
    if (engineOf() === "local") return startLocal();
    const id = newDictation("voxtral");
    void d.prewarm().catch(() => {});
    opts.onDictationId?.(id);
    const key = await Promise.resolve(opts.getApiKey()).catch(() => null);
    if (!key) {
      stopReason("needs_account", "mic_api_key_missing", "aucun compte");
      if (opts.onNeedsAccount) opts.onNeedsAccount();
      else opts.onError?.("Clé API requise", "mic_api_key_missing");
      return;
    }
    apiKeyForReplay = key;
    starting = true;
    resetPerDictation();
    let opened: VoxtralSession | null = null;
    try {
      const micState = d.getMicState();
      const wasWarm = micState === "warm";
      if (!wasWarm) opts.onWarmStart?.();
      claimLease();
      if (!wasWarm) await d.nextFrames();
      await d.ensureMicWarm();
      const t0 = d.takeCaptureAnchor() ?? pressAt;
      opened = await openSession(key, false, {
        debugConsole: opts.debugConsole ?? false,
        debugT0: t0,
        debugTag: wasWarm ? "ringbuf-warm" : "ringbuf-cold",
        micStateAtKeydown: micState,
        micWarmStartAtMs: d.getMicWarmStartAt(),
        micWarmAtMs: d.getMicWarmAt(),
      });
      session = opened;
      for (const line of queuedLog) opened.logEvent(line);
      queuedLog = [];
      await d.startDictationCapture({
        onChunk,
        onError: (message, code) => {
          if (failed) return;
          fail(message, code || classifyMicError(message));
          if (capturing) stop("capture_failure");
        },
        onCaptureStart: (ms) => {
          if (firstCaptureStart) {
            firstCaptureStart = false;
            opts.onWarmReady?.();
          }
          opts.onCaptureStart?.(ms);
          session?.markCaptureStart(ms);
        },
        onCaptureDiagnostic: (x) => d.recorder.captureDiagnosis(x),
        onMaxDuration: () => stop("max_duration"),
      });
      d.recorder.producer(d.getCaptureProducer());
      capturing = true;
      setRecording(true);
    } catch (err) {
      console.warn("[voiceController] start() failed:", err);
      const message = errText(err);
      const code = (err as { code?: string }).code ?? classifyMicError(message);
      if (!failed) fail(message, code);
      d.report(opened ? "voiceController.start.post_ws_failure" : "voiceController.start.pre_ws_failure", message);
      opened?.stop();
      if (session === opened) session = null;
      capturing = false;
      setRecording(false);
      giveLeaseBack();
    } finally {
      starting = false;
      runPendingStop();
    }
  }

  function stop(trigger = "user_release"): void {
    if (disposed) return;
    d.recorder.stopTrigger(trigger);
    if (finalizing && performance.now() - finalizingSince >= SECOND_STOP_RESET_MS) return forceReset("user_cancelled");
    if (starting) {
      stopDuringStart = trigger;
      return;
    }
    if (localActive) {
      localActive = false;
      setRecording(false);
      setFinalizing(true);
      d.stopDictationCapture(() => {
        void localChain
          .then(async () => {
            if (localBlocked || failed) return;
            const reply = await d.invoke<{ text?: string }>("stt_local_stream_finish", {});
            if (reply?.text) deliver(reply.text);
            stopReason("completed", null, "");
          })
          .catch((err) => {
            d.report("voiceController.stt_local_stream.finish_failure", errText(err));
            fail("Dictée locale : " + errText(err), "stt_local_error");
          })
          .finally(() => {
            setFinalizing(false);
            opts.onStop?.();
          });
      });
      return;
    }
    if (!capturing && !session && !replaying) return;
    releasedAt = performance.now();
    const releaseInstant = releasedAt;
    capturing = false;
    if (session || replaying) setFinalizing(true);
    session?.markStop();
    d.stopDictationCapture((timedOut) => {
      captureStopped = true;
      const s = session;
      s?.markTailDone(timedOut);
      if (buffer.length) {
        try {
          opts.onClip?.([...buffer], releaseInstant);
        } catch {
          /* ignored */
        }
      }
      s?.finalize();
    });
    setRecording(false);
  }

  function forceReset(reason = "user_cancelled"): void {
    d.recorder.stopTrigger("force_reset");
    if (finalizeTimer) clearTimeout(finalizeTimer);
    finalizeTimer = null;
    if (starting) stopDuringStart = "force_reset";
    const wasActive = capturing || recording || finalizing || !!session || replaying || localActive;
    capturing = false;
    replaying = false;
    localActive = false;
    localBlocked = true;
    const s = session;
    session = null;
    s?.stop();
    try {
      d.stopDictationCapture(() => {});
    } catch {
      /* ignored */
    }
    giveLeaseBack();
    setRecording(false);
    setFinalizing(false);
    if (wasActive && !failed) {
      failed = true;
      stopReason(reason, null, reason);
    }
    opts.onStop?.();
  }

  const isActive = () => recording || !!session || localActive || starting || replaying;

  return {
    start,
    stop,
    forceReset,
    toggle(pressAt?: number) {
      if (recording || session || localActive || starting) stop();
      else void start(pressAt);
    },
    isActive,
    isFinalizing: () => finalizing,
    isRecording: () => recording,
    dictationId: () => dictationId,
    logEvent(line: string) {
      if (session) session.logEvent(line);
      else queuedLog.push(line);
    },
    dispose() {
      disposed = true;
      stopDuringStart = null;
      if (finalizeTimer) clearTimeout(finalizeTimer);
      finalizeTimer = null;
      if (finalizing) {
        finalizing = false;
        opts.onFinalizingChange?.(false);
      }
      session?.stop();
      session = null;
      giveLeaseBack();
    },
  };
}

export type VoiceController = ReturnType<typeof createVoiceController>;
