// The one owner of the microphone in a page: the back end's capture (default) or the web view's
// microphone through an audio worklet (fallback), a state machine announced to every window, a
// watchdog with one automatic recovery, the idle release and the keep-alive.
import { emit, invoke, listen, type UnlistenFn } from "$lib/bridge";
import { registerWakeCondition, registerWakeFamily, unregisterWakeFamily } from "$lib/liveness";
import { isPerfToggleOn } from "$lib/tuning";
import { chatPorts } from "$features/chat";
import { localGet as storageGet, localSet as storageSet, FOCUS_PREWARM_KEY, isFocusPrewarmEnabled, isSilentChunk, samplesToChunk, substituteInjectedAudio, ensureCaptureConsent, PRESENTATION_EVENT, getMicPresentation, listenMicPresentation, onMicPresentationChange, setPresentation, type MicSessionState } from "$features/dictation-door";
import type { MicState as ComposerMicState } from "$lib/dictation";
import { RING_CAPTURE_NODE, RING_CAPTURE_SOURCE } from "./micWorklet";
import { setMicStateReader } from "./voxtral";

export { PRESENTATION_EVENT, getMicPresentation, onMicPresentationChange, FOCUS_PREWARM_KEY, isFocusPrewarmEnabled };

export type { MicSessionState } from "$features/dictation-door";

/** What the composer and the status line draw for each state of the session. */
export function composerMicState(state: MicSessionState): ComposerMicState {
  return state === "releasing" ? "idle" : state;
}

export const WATCHDOG_MS = 2500;
export const MAX_DICTATION_MS = 120_000;
export const IDLE_RELEASE_MS = 2500;
export const TAIL_TIMEOUT_MS = 300;
export const NATIVE_CAPTURE_KEY = "zentrova.nativeCapture";
export const NO_SOUND = "Aucun son capté — micro occupé, muet ou indisponible. Réessaie.";

export interface CaptureHandlers {
  onChunk(chunk: ArrayBuffer): void;
  onError(message: string, code: string): void;
  onCaptureStart?(ms: number): void;
  onCaptureDiagnostic?(d: { reason: string; recovered: boolean; recoveryAttempted: boolean }): void;
  onMaxDuration?(): void;
}

type Producer = "native" | "worklet";
type Reason = "all-silence" | "pcm-stalled" | "no-first-chunk" | "native-error" | "track-ended" | "track-muted";

interface PageGraph {
  ctx: AudioContext;
  stream: MediaStream;
  node: AudioWorkletNode;
  analyser: AnalyserNode;
  blobUrl: string;
}

const st = {
  state: "idle" as MicSessionState,
  latch: false,
  owned: false,
  pressPending: false,
  recoveryAttempted: false,
  audibleSeen: false,
  heardEver: false,
  dictating: false,
  forcedPage: false,
  producer: { producer: "native" as Producer, switched: false },
  handlers: null as CaptureHandlers | null,
  buffer: [] as ArrayBuffer[],
  pendingCaptureStart: null as number | null,
  anchor: null as number | null,
  warmStartAt: null as number | null,
  warmAt: null as number | null,
  level: 0,
  warming: null as Promise<void> | null,
  unlisten: [] as UnlistenFn[],
  listening: null as Promise<void> | null,
  graph: null as PageGraph | null,
  trackLabel: null as string | null,
  tailWaiter: null as null | (() => void),
  awaitingRecovery: false,
  timers: { watchdog: null as unknown, max: null as unknown, idle: null as unknown },
  wd: { chunkSeen: false, flowing: false },
  silentMs: 0,
  keepalive: false,
};

const stateListeners = new Set<(s: MicSessionState) => void>();
const levelListeners = new Set<(l: number) => void>();
let channel: BroadcastChannel | null = null;

const clearTimer = (k: keyof typeof st.timers) => {
  if (st.timers[k] != null) clearTimeout(st.timers[k] as ReturnType<typeof setTimeout>);
  st.timers[k] = null;
};

function announce(state: MicSessionState): void {
  setPresentation(state);
  void emit(PRESENTATION_EVENT, state).catch(() => {});
  try {
    channel ??= typeof BroadcastChannel === "function" ? new BroadcastChannel(PRESENTATION_EVENT) : null;
    channel?.postMessage(state);
  } catch {
    /* no channel in this host */
  }
}

function enter(next: MicSessionState): void {
  const shown = st.latch && (next === "releasing" || next === "warming" || next === "warm" || next === "arming") ? "recovering" : next;
  if (next === "warming") st.warmStartAt = performance.now();
  if (st.state === "warming" && next === "warm") st.warmAt = performance.now();
  if (shown === st.state) return;
  st.state = shown;
  for (const l of [...stateListeners]) {
    try {
      l(shown);
    } catch {
      /* ignored */
    }
  }
  announce(shown);
}

function setLevel(value: number): void {
  st.level = value;
  for (const l of [...levelListeners]) {
    try {
      l(value);
    } catch {
      /* ignored */
    }
  }
}

const nativeAllowed = () => storageGet(NATIVE_CAPTURE_KEY) !== "0";
const usePage = () => !nativeAllowed() || st.forcedPage;

// ---- back-end events ----

function deliverChunk(chunk: ArrayBuffer): void {
  if (st.handlers) {
    routeNativeChunk(chunk);
  } else if (st.pressPending) st.buffer.push(chunk);
}

async function subscribeNative(): Promise<void> {
  if (st.listening) return st.listening;
  st.listening = (async () => {
    const offs = await Promise.all([
      listen<number[]>("voxtral:pcm", (e) => deliverChunk(samplesToChunk(Array.isArray(e.payload) ? e.payload : []))),
      listen<number>("voxtral:level", (e) => setLevel(Number(e.payload) || 0)),
      listen<number>("voxtral:capture-start", (e) => {
        const ms = Number(e.payload);
        if (st.handlers) onNativeCaptureStart(ms);
        else if (st.pressPending) st.pendingCaptureStart = ms;
      }),
      listen("voxtral:pcm-tail-done", () => {
        const w = st.tailWaiter;
        st.tailWaiter = null;
        w?.();
      }),
      listen("voxtral:capture-error", () => {
        if (st.dictating) void nativeFailure("native-error");
        else if (st.state === "warm" && st.owned) void releaseMic();
      }),
      listen<string>("voxtral:capture-released", (e) => {
        console.info("[audio-capture] device libéré par le watchdog natif:", e.payload);
        stopKeepalive();
        st.owned = false;
        st.pressPending = false;
        if (st.state === "warm" || st.state === "releasing") enter("idle");
      }),
      listen("voxtral:capture-timing", (e) => console.debug("[audio-capture] timing", e.payload)),
      listen("voxtral:capture-trim", (e) => console.debug("[audio-capture] trim", e.payload)),
    ]);
    st.unlisten = offs;
  })();
  return st.listening;
}
function dropNativeListeners(): void {
  for (const off of st.unlisten) off();
  st.unlisten = [];
  st.listening = null;
}

// ---- keep-alive ----

function startKeepalive(): void {
  if (st.keepalive) return;
  st.keepalive = true;
  registerWakeFamily("mic_keepalive", () => invoke("audio_capture_keepalive", {}).catch(() => {}));
}
function stopKeepalive(): void {
  if (!st.keepalive) return;
  st.keepalive = false;
  unregisterWakeFamily("mic_keepalive");
}
registerWakeCondition("micOwned", () => !usePage() && st.owned);
registerWakeCondition("micCapturing", () => st.state === "arming" || st.state === "transcribing" || st.state === "recovering");

// ---- warm-up ----

export function ensureMicWarm(): Promise<void> {
  clearTimer("idle");
  if (st.warming) return st.warming;
  if (st.state === "warm" || st.state === "transcribing" || st.state === "arming" || st.state === "warming") return Promise.resolve();
  st.warming = (usePage() ? warmPage() : warmNative()).finally(() => {
    st.warming = null;
  });
  return st.warming;
}

async function warmNative(): Promise<void> {
  enter("warming");
  try {
    await subscribeNative();
    st.pressPending = true;
    const reply = (await invoke<Record<string, unknown>>("audio_capture_adopt_dictation_press", {})) ?? {};
    if (reply.adopted) {
      const delay = typeof reply.capture_start_delay_ms === "number" ? reply.capture_start_delay_ms : null;
      const age = typeof reply.capture_start_age_ms === "number" ? reply.capture_start_age_ms : null;
      const pcm = Array.isArray(reply.pcm) ? (reply.pcm as number[]) : [];
      console.info("[audio-capture][press-handoff]", { capture_start_delay_ms: delay, samples: pcm.length });
      if (delay !== null && age !== null) st.anchor = performance.now() - (age - delay);
      st.pendingCaptureStart = age;
      st.buffer.unshift(samplesToChunk(pcm));
      st.owned = true;
      startKeepalive();
      enter("warm");
      return;
    }
    st.pressPending = false;
    await ensureCaptureConsent("microphone");
    if (isFocusPrewarmEnabled()) await invoke("audio_capture_warm", {});
    else {
      st.pressPending = true;
      await invoke("audio_capture_start_cold", {});
    }
    st.owned = true;
    startKeepalive();
    enter("warm");
  } catch (err) {
    await invoke("audio_capture_release", {}).catch(() => {});
    st.buffer = [];
    dropNativeListeners();
    stopKeepalive();
    st.owned = false;
    st.pressPending = false;
    enter("idle");
    throw err;
  }
}

async function warmPage(): Promise<void> {
  enter("warming");
  let ctx: AudioContext | null = null;
  let stream: MediaStream | null = null;
  let blobUrl: string | null = null;
  try {
    ctx = new AudioContext({ sampleRate: 48000, latencyHint: "interactive" });
    const c = ctx;
    if (c.state === "suspended") await c.resume();
    c.addEventListener("statechange", () => {
      if (c.state === "suspended") c.resume().catch((e) => console.warn("[micSession] auto-resume échoué:", e));
    });
    if (c.state !== "running") console.warn("[micSession] AudioContext non-running après resume:", c.state);
    await ensureCaptureConsent("microphone");
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const track = stream.getAudioTracks()[0];
    if (!track) throw new Error("Aucun périphérique micro disponible");
    if (track.readyState === "ended") throw new Error("Le micro s’est arrêté immédiatement (device occupé ?)");
    st.trackLabel = track.label;
    track.addEventListener("ended", () => {
      st.trackLabel = null;
      if (st.dictating && st.producer.producer === "worklet") void pageFailure("track-ended");
    });
    track.addEventListener("mute", () => {
      if (st.dictating && st.producer.producer === "worklet") void pageFailure("track-muted");
    });
    blobUrl = URL.createObjectURL(new Blob([RING_CAPTURE_SOURCE], { type: "application/javascript" }));
    await c.audioWorklet.addModule(blobUrl);
    const node = new AudioWorkletNode(c, RING_CAPTURE_NODE);
    const source = c.createMediaStreamSource(stream);
    const analyser = c.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.6;
    source.connect(node);
    source.connect(analyser);
    st.graph = { ctx: c, stream, node, analyser, blobUrl };
    enter("warm");
  } catch (err) {
    stream?.getTracks().forEach((t) => t.stop());
    await ctx?.close().catch(() => {});
    if (blobUrl) URL.revokeObjectURL(blobUrl);
    enter("idle");
    throw err;
  }
}

function releaseGraph(): void {
  const g = st.graph;
  st.graph = null;
  if (!g) return;
  try {
    g.node.port.onmessage = null;
    g.node.disconnect();
  } catch {
    /* already gone */
  }
  g.stream.getTracks().forEach((t) => t.stop());
  void g.ctx.close().catch(() => {});
  URL.revokeObjectURL(g.blobUrl);
  if (nativeAllowed()) st.forcedPage = false;
}

// ---- the dictation's capture ----

function armWatchdog(): void {
  clearTimer("watchdog");
  st.timers.watchdog = setTimeout(() => {
    st.timers.watchdog = null;
    const reason: Reason = st.wd.flowing ? "pcm-stalled" : st.wd.chunkSeen ? "all-silence" : "no-first-chunk";
    if (reason === "pcm-stalled" && st.state === "transcribing") {
      st.latch = true;
      setLevel(0);
      enter("recovering");
    }
    if (st.producer.producer === "native") void nativeFailure(reason);
    else void pageFailure(reason);
  }, WATCHDOG_MS);
}

function watchChunk(chunk: ArrayBuffer, silent: boolean): void {
  st.wd.chunkSeen = true;
  if (!silent && !st.wd.flowing) {
    st.wd.flowing = true;
    if (st.awaitingRecovery) {
      st.awaitingRecovery = false;
      incident("recovered", true);
    }
    armWatchdog();
  } else if (st.wd.flowing) armWatchdog();
  if (st.producer.producer === "native" && st.wd.chunkSeen && !st.wd.flowing) {
    st.silentMs += chunk.byteLength / 32;
    if (st.silentMs >= WATCHDOG_MS) {
      st.silentMs = 0;
      clearTimer("watchdog");
      void nativeFailure("all-silence");
    }
  }
}

function audibleCheck(silent: boolean): void {
  if (silent) return;
  st.heardEver = true;
  st.audibleSeen = true;
  if (st.state === "arming" || st.state === "recovering") {
    st.latch = false;
    enter("transcribing");
  }
}

function routeNativeChunk(raw: ArrayBuffer): void {
  const chunk = substituteInjectedAudio(raw);
  const silent = isSilentChunk(chunk);
  watchChunk(chunk, silent);
  audibleCheck(silent);
  try {
    st.handlers?.onChunk(chunk);
  } catch {
    /* the controller's fault stays its own */
  }
}

function onNativeCaptureStart(ms: number): void {
  if (st.state === "arming") enter("transcribing");
  try {
    st.handlers?.onCaptureStart?.(ms);
  } catch {
    /* ignored */
  }
}

function resetDictationWatch(): void {
  st.wd = { chunkSeen: false, flowing: false };
  st.silentMs = 0;
}

async function startNative(): Promise<void> {
  if (st.state !== "transcribing") enter("arming");
  resetDictationWatch();
  armWatchdog();
  if (st.pressPending) {
    st.pressPending = false;
    if (st.pendingCaptureStart !== null) {
      const v = st.pendingCaptureStart;
      st.pendingCaptureStart = null;
      onNativeCaptureStart(v);
    }
    const waiting = st.buffer;
    st.buffer = [];
    for (const c of waiting) routeNativeChunk(c);
    return;
  }
  await invoke("audio_capture_start", {});
}

function startPage(): void {
  const g = st.graph!;
  g.node.port.onmessage = (e: MessageEvent) => {
    const m = e.data as { type: string; buffer?: ArrayBuffer; value?: number };
    if (m.type === "pcm" && m.buffer) {
      const chunk = substituteInjectedAudio(m.buffer);
      const silent = isSilentChunk(chunk);
      if (st.dictating) {
        watchChunk(chunk, silent);
        audibleCheck(silent);
      }
      try {
        st.handlers?.onChunk(chunk);
      } catch {
        /* ignored */
      }
    } else if (m.type === "level") {
      const v = Number(m.value) || 0;
      if (v > 0.002) st.audibleSeen = true;
      setLevel(v);
    } else if (m.type === "tail-done") {
      const w = st.tailWaiter;
      st.tailWaiter = null;
      w?.();
    }
  };
  enter("arming");
  resetDictationWatch();
  armWatchdog();
  g.node.port.postMessage("start");
}

function armMax(): void {
  clearTimer("max");
  st.timers.max = setTimeout(() => {
    st.timers.max = null;
    if (st.dictating && st.handlers?.onMaxDuration) st.handlers.onMaxDuration();
    else stopDictationCapture(() => {});
  }, MAX_DICTATION_MS);
}

export async function startDictationCapture(handlers: CaptureHandlers): Promise<void> {
  if (st.forcedPage && nativeAllowed() && !st.dictating && st.graph) releaseGraph();
  if (st.forcedPage && nativeAllowed() && !st.dictating) st.forcedPage = false;
  clearTimer("idle");
  if (!usePage()) {
    await ensureMicWarm();
    if (!st.owned) throw new Error("Mic warm-up failed");
    st.handlers = handlers;
    st.dictating = true;
    st.recoveryAttempted = false;
    st.audibleSeen = false;
    st.producer = { producer: "native", switched: false };
    try {
      await startNative();
    } catch {
      st.owned = false;
      st.pressPending = false;
      await ensureMicWarm();
      if (!st.owned) throw new Error("Mic warm-up failed");
      await startNative();
    }
  } else {
    await ensureMicWarm();
    if (!st.graph) throw new Error("Mic warm-up failed");
    st.handlers = { ...handlers, onCaptureStart: undefined };
    st.dictating = true;
    st.recoveryAttempted = false;
    st.audibleSeen = false;
    st.producer = { producer: "worklet", switched: false };
    startPage();
  }
  armMax();
}

// ---- failures ----

function diagnosticRecord(reason: string, recovered: boolean): Record<string, unknown> {
  const track = st.graph?.stream.getAudioTracks()[0];
  return {
    reason,
    recovered,
    recoveryAttempted: st.recoveryAttempted,
    ctxState: st.graph?.ctx.state ?? "no-ctx",
    trackReadyState: track?.readyState ?? "no-track",
    trackMuted: track?.muted ?? null,
    trackEnabled: track?.enabled ?? null,
    trackLabel: track?.label || "(sans nom)",
    micState: st.state,
  };
}

function incident(reason: string, recovered = false): void {
  const checkpoint = recovered
    ? "voxtral.capture_recovered"
    : reason === "all-silence"
      ? "voxtral.capture_silent"
      : reason === "pcm-stalled"
        ? "voxtral.capture_stalled"
        : "voxtral.capture_lost";
  try {
    chatPorts.reportErrorCheckpoint(checkpoint, JSON.stringify(diagnosticRecord(reason, recovered)), null);
  } catch {
    /* ignored */
  }
  try {
    st.handlers?.onCaptureDiagnostic?.({ reason, recovered, recoveryAttempted: st.recoveryAttempted });
  } catch {
    /* ignored */
  }
}

const REFUSAL = /refus|not allowed|notallowederror|permission|denied/i;

function endDictation(message: string, code: string, endState: "native" | "page"): void {
  const handlers = st.handlers;
  clearTimer("max");
  clearTimer("watchdog");
  st.handlers = null;
  st.dictating = false;
  st.awaitingRecovery = false;
  setLevel(0);
  st.latch = false;
  const keep = endState === "native" ? st.owned || !!st.graph : !!st.graph;
  if (keep) {
    enter("warm");
    scheduleIdleRelease();
  } else enter("idle");
  try {
    handlers?.onError(message, code);
  } catch {
    /* ignored */
  }
}

async function nativeFailure(reason: Reason): Promise<void> {
  if (!st.dictating) return;
  if (st.state === "transcribing") enter("recovering");
  clearTimer("watchdog");
  if (st.recoveryAttempted) {
    incident(reason);
    return endDictation(NO_SOUND, "mic_no_audio", "native");
  }
  st.recoveryAttempted = true;
  incident(reason);
  await invoke("audio_capture_release", {}).catch(() => {});
  stopKeepalive();
  st.owned = false;
  st.pressPending = false;
  st.forcedPage = true;
  try {
    await warmPage();
    if (st.graph && st.handlers) {
      st.awaitingRecovery = true;
      st.producer = { producer: "worklet", switched: true };
      startPage();
      return;
    }
  } catch (err) {
    incident("worklet-fallback-failed");
    if (nativeAllowed()) st.forcedPage = false;
    const text = err instanceof Error ? err.message : String(err);
    const handlers = st.handlers;
    clearTimer("max");
    st.handlers = null;
    st.dictating = false;
    st.latch = false;
    setLevel(0);
    enter("idle");
    if (REFUSAL.test(text)) handlers?.onError("Accès microphone refusé", "mic_denied");
    else handlers?.onError(NO_SOUND, "mic_no_audio");
    return;
  }
  endDictation(NO_SOUND, "mic_no_audio", "native");
}

function pageEndMessage(): [string, string] {
  const windows = /windows/i.test(globalThis.navigator?.userAgent ?? "");
  if (!st.producer.switched || (!windows && !st.heardEver)) return [NO_SOUND, "mic_no_audio"];
  if (windows)
    return [
      "Windows ne reçoit aucun son du micro, même après la récupération automatique. Vérifie la touche de coupure du micro ; si elle est désactivée, redémarre Windows puis réessaie.",
      "mic_windows_audio_unavailable",
    ];
  return [
    "Le micro ne rend plus aucun son alors qu’il captait plus tôt. Vérifie qu’il n’est pas coupé ou à zéro ; sinon quitte et relance Zentrova.",
    "mic_process_audio_unavailable",
  ];
}

async function pageFailure(reason: Reason): Promise<void> {
  if (!st.dictating) return;
  if (st.state === "transcribing") enter("recovering");
  clearTimer("watchdog");
  if (!st.recoveryAttempted) {
    st.recoveryAttempted = true;
    incident(reason);
    releaseGraph();
    try {
      await warmPage();
      if (st.graph && st.handlers) {
        st.awaitingRecovery = true;
        startPage();
        return;
      }
    } catch {
      /* falls through to the end */
    }
  } else incident(reason);
  const [message, code] = pageEndMessage();
  if (nativeAllowed()) st.forcedPage = false;
  endDictation(message, code, "page");
}

// ---- stop and release ----

export function stopDictationCapture(done: (timedOut: boolean) => void): void {
  if (!st.dictating) return done(true);
  clearTimer("watchdog");
  const handlers = st.handlers;
  const silentDictation = !st.audibleSeen || st.latch;
  clearTimer("max");
  let finished = false;
  const finish = (timedOut: boolean, next: "warm" | "idle") => {
    if (finished) return;
    finished = true;
    st.tailWaiter = null;
    if (st.graph) st.graph.node.port.onmessage = null;
    st.handlers = null;
    st.dictating = false;
    st.awaitingRecovery = false;
    enter(next);
    if (next === "warm") scheduleIdleRelease();
    if (st.producer.producer === "worklet" && nativeAllowed()) st.forcedPage = false;
    try {
      done(timedOut);
    } finally {
      if (silentDictation && handlers) {
        incident("all-silence");
        try {
          handlers.onError(NO_SOUND, "mic_no_audio");
        } catch {
          /* ignored */
        }
      }
    }
  };
  if (st.producer.producer === "native") {
    setLevel(0);
    if (!st.owned) return finish(true, "idle");
    st.latch = false;
    st.tailWaiter = () => finish(false, "warm");
    setTimeout(() => finish(true, "warm"), TAIL_TIMEOUT_MS);
    invoke("audio_capture_stop", {}).catch(() => {});
    return;
  }
  if (!st.graph) {
    setLevel(0);
    return finish(true, "idle");
  }
  st.tailWaiter = () => finish(false, "warm");
  setTimeout(() => finish(true, "warm"), TAIL_TIMEOUT_MS);
  st.graph.node.port.postMessage("stop");
  // The worklet's last chunk and "tail-done" still reach the handler through its message port.
  const port = st.graph.node.port;
  const previous = port.onmessage;
  port.onmessage = (e: MessageEvent) => {
    const m = e.data as { type: string; buffer?: ArrayBuffer };
    if (m.type === "pcm" && m.buffer) {
      try {
        handlers?.onChunk(substituteInjectedAudio(m.buffer));
      } catch {
        /* ignored */
      }
    } else if (m.type === "tail-done") st.tailWaiter?.();
    else previous?.call(port, e);
  };
}

function scheduleIdleRelease(): void {
  clearTimer("idle");
  if (isFocusPrewarmEnabled()) return;
  st.timers.idle = setTimeout(() => {
    st.timers.idle = null;
    if (!st.dictating && !st.warming) void releaseMic();
  }, IDLE_RELEASE_MS);
}

export async function releaseMic(): Promise<void> {
  clearTimer("idle");
  clearTimer("watchdog");
  clearTimer("max");
  const hadNative = st.owned || st.listening !== null;
  if (st.state !== "idle") enter("releasing");
  if (hadNative) await invoke("audio_capture_release", {}).catch(() => {});
  stopKeepalive();
  dropNativeListeners();
  st.owned = false;
  st.pressPending = false;
  st.buffer = [];
  st.pendingCaptureStart = null;
  releaseGraph();
  st.latch = false;
  setLevel(0);
  enter("idle");
}

// ---- readers ----

export const getMicState = (): MicSessionState => st.state;
export function onMicStateChange(listener: (s: MicSessionState) => void): () => void {
  stateListeners.add(listener);
  return () => stateListeners.delete(listener);
}
export function onMicLevel(listener: (l: number) => void): () => void {
  levelListeners.add(listener);
  return () => levelListeners.delete(listener);
}
export const getMicLevel = (): number => st.level;
export const getMicAnalyser = (): AnalyserNode | null => st.graph?.analyser ?? null;
export function takeCaptureAnchor(): number | null {
  const a = st.anchor;
  st.anchor = null;
  return a;
}
export const getMicWarmStartAt = (): number | null => st.warmStartAt;
export const getMicWarmAt = (): number | null => st.warmAt;
export const getCaptureProducer = (): { producer: Producer; switched: boolean } => ({ ...st.producer });
export const getWebviewTrackLabel = (): string | null => st.trackLabel;

let prewarmRelease: { state: () => MicSessionState; release: () => unknown } | null = null;
export function registerPrewarmRelease(state: () => MicSessionState, release: () => unknown): void {
  prewarmRelease = { state, release };
}
export function setFocusPrewarm(on: boolean): void {
  storageSet(FOCUS_PREWARM_KEY, on ? "true" : "false");
  if (!on && prewarmRelease && isPerfToggleOn("perf_prewarm_release_focus") && prewarmRelease.state() === "warm") void prewarmRelease.release();
}
registerPrewarmRelease(getMicState, releaseMic);

/** The session's share of the main window's heartbeat counters. */
export const micHeartbeatCounters = (): Record<string, unknown> => ({ mic_state: st.state, mic_owned: st.owned, mic_producer: st.producer.producer });

let installed = false;
/** Listens to the state other windows announce, and gives the device back when the page goes. */
export function installMicSession(): void {
  if (installed) return;
  installed = true;
  setMicStateReader(getMicState);
  listenMicPresentation();
  globalThis.addEventListener?.("pagehide", () => {
    if (st.owned) void releaseMic();
  });
}

export function resetMicSessionForTests(): void {
  for (const k of Object.keys(st.timers) as Array<keyof typeof st.timers>) clearTimer(k);
  dropNativeListeners();
  Object.assign(st, {
    state: "idle",
    latch: false,
    owned: false,
    pressPending: false,
    recoveryAttempted: false,
    audibleSeen: false,
    heardEver: false,
    dictating: false,
    forcedPage: false,
    producer: { producer: "native", switched: false },
    handlers: null,
    buffer: [],
    pendingCaptureStart: null,
    anchor: null,
    warming: null,
    graph: null,
    tailWaiter: null,
    awaitingRecovery: false,
    keepalive: false,
    level: 0,
  });
  stateListeners.clear();
  levelListeners.clear();
}
