// Dictation into any editable field of the main window other than the composer: the voice key
// starts it in the focused field (a short press toggles, a long one is push-to-talk), the realtime
// text goes in at the caret, the pipeline's text then replaces it, and an edit by the user aborts.
import { primedApiKey } from "$features/chat";
import { reportUserFacingError } from "$features/agent-guards";
import { keybindings } from "$lib/keybindings";
import { insertAtCaret, replaceFieldRange, fieldDictationTarget, isTextField, onStopDictationInto, FIELD_ERROR_MS, RECOVERING_TEXT, refreshDictationQuota, decidePushToTalk, PTT_HOLD_MS, getSttEngine, type DictationSink, type FieldIndicator, type TextField } from "$features/dictation-door";
import { haloPhase, paintDictationHighlight, paintDictationProvisional, removeDictationMirrorIfProvisional, setDictationActive, setDictationTarget } from "./dictationHalo";
import { createRealtimeText, DICTATED_TEXT_CUT_NOTE } from "./dictationApply";
import { createDictationPipeline } from "./dictationPipeline";
import { getMicState, onMicStateChange } from "./micSession";
import { createVoiceController, type VoiceControllerOptions } from "./voiceController";

export { declareDictationTarget, stopDictationInto, fieldDictationTarget, FIELD_ERROR_MS, RECOVERING_TEXT, type FieldIndicator } from "$features/dictation-door";

interface Session {
  dispose(): void;
  onBrutFinal(text: string): void;
  pushLocalFrame(samples: Int16Array): void;
  onClip(chunks: ArrayBuffer[], at: number): void;
  onStallWindows(windows: unknown): void;
}

interface Controller {
  start(at: number): Promise<void> | void;
  stop(reason: string): void;
  isActive(): boolean;
  isFinalizing(): boolean;
}

export interface FieldDictationDeps {
  createController: (o: VoiceControllerOptions) => Controller;
  createSession: (dictationId: string, sink: DictationSink) => Session;
  reportError: (message: string, code: string | null) => string | null;
  refreshQuota: () => void;
  micState: () => string;
  onMicState: (cb: () => void) => () => void;
  now: () => number;
}

const defaultDeps = (): FieldDictationDeps => ({
  createController: (o) => createVoiceController(o),
  createSession: (dictationId, sink) => createDictationPipeline({ dictationId, sink }),
  reportError: (message, code) => reportUserFacingError("voxtral", new Error(message), code ? { code } : {}).userMessage,
  refreshQuota: () => void refreshDictationQuota(),
  micState: getMicState,
  onMicState: onMicStateChange,
  now: () => performance.now(),
});

export function createFieldDictation(partial: Partial<FieldDictationDeps> = {}) {
  const d = { ...defaultDeps(), ...partial };
  let target: HTMLElement | null = null;
  let start = 0;
  let realtime = "";
  const liveText = createRealtimeText();
  let session: Session | null = null;
  let handed: { element: TextField; start: number; end: number; realtimeText: string } | null = null;
  let handedOver = false;
  let aborted = false;
  let preparing = false;
  let writing = false;
  let press: { code: string; at: number; wasRunning: boolean; timer: ReturnType<typeof setTimeout> | null } | null = null;
  let errorText: string | null = null;
  let errorTimer: ReturnType<typeof setTimeout> | null = null;
  let watched: { el: HTMLElement; off: () => void } | null = null;
  const indicatorListeners = new Set<(i: FieldIndicator) => void>();

  const ctl = d.createController({
    getApiKey: () => primedApiKey(),
    getEngine: getSttEngine,
    onDictationId: (id) => {
      realtime = "";
      liveText.reset();
      handed = null;
      handedOver = false;
      aborted = false;
      session?.dispose();
      session = null;
      if (!isTextField(target)) return;
      start = target.selectionStart ?? target.value.length;
      session = d.createSession(id, sink());
      sync();
    },
    onDelta: (delta) => {
      const el = target ?? (document.activeElement as HTMLElement | null);
      if (!el || aborted) return;
      const { text, cutNow } = liveText.take(delta);
      if (cutNow) showError(DICTATED_TEXT_CUT_NOTE);
      if (!text) return;
      writing = true;
      try {
        insertAtCaret(el, text);
      } finally {
        writing = false;
      }
      realtime += text;
      if (session && isTextField(el)) paintDictationProvisional(el, start, start + realtime.length);
    },
    onRealtimeFinal: () => handOver(),
    onStop: () => {
      handOver();
      target = null;
      preparing = false;
      sync();
    },
    onPcmFrame: (s) => session?.pushLocalFrame(s),
    onClip: (chunks, at) => session?.onClip(chunks, at),
    onAuditDeltas: (deltas) => session?.onStallWindows(Array.isArray(deltas) ? deltas : []),
    onFinalizingChange: () => sync(),
    onRecordingChange: () => {
      preparing = false;
      sync();
    },
    onError: (message, code) => showError(d.reportError(message, code) ?? message),
  });

  function handOver(): void {
    if (handedOver) return;
    handedOver = true;
    if (!session || !isTextField(target)) return;
    handed = { element: target, start, end: start + realtime.length, realtimeText: realtime };
    session.onBrutFinal(realtime);
  }

  function sink(): DictationSink {
    return {
      takeRange: () => (aborted || !handed ? null : { start: handed.start, end: handed.end, realtimeText: handed.realtimeText }),
      readText: () => (handed && handed.element.isConnected ? handed.element.value : null),
      isConsumed: () => aborted || !handed?.element.isConnected,
      replaceRange: (a, b, text) => {
        if (!handed || aborted) return false;
        writing = true;
        try {
          return replaceFieldRange(handed.element, a, b, handed.element.value.slice(a, b), text);
        } finally {
          writing = false;
        }
      },
      separateBoundaries: true,
      onHighlight: (ranges, refText) => handed && paintDictationHighlight(handed.element, ranges, refText),
      onUserFacingError: (message) => showError(message),
      onOutcome: () => {
        if (handed) removeDictationMirrorIfProvisional(handed.element);
        d.refreshQuota();
        session = null;
        sync();
      },
    };
  }

  /** An edit by the user in the field being dictated into. */
  function abort(): void {
    aborted = true;
    session?.dispose();
    session = null;
    const el = handed?.element ?? target;
    if (el) removeDictationMirrorIfProvisional(el);
    target = null;
    preparing = false;
    if (ctl.isActive()) ctl.stop("field_changed");
    sync();
  }

  function watch(el: HTMLElement | null): void {
    if (watched?.el === el) return;
    watched?.off();
    watched = null;
    if (!el) return;
    const onInput = () => {
      if (!writing) abort();
    };
    el.addEventListener("input", onInput);
    watched = { el, off: () => el.removeEventListener("input", onInput) };
  }

  const phase = () => (preparing ? "preparing" : haloPhase(d.micState(), { finalizing: ctl.isFinalizing() }));

  function sync(): void {
    const el = target ?? handed?.element ?? null;
    const p = phase();
    const live = ctl.isActive() || ctl.isFinalizing() || preparing;
    setDictationTarget(live ? el : null, live ? p : "idle", () => ctl.stop("user_release"));
    setDictationActive("field", live);
    watch(live || session ? el : null);
    if (!live && !session) handed = null;
    announce();
  }

  function showError(text: string): void {
    errorText = text;
    if (errorTimer) clearTimeout(errorTimer);
    errorTimer = setTimeout(() => {
      errorText = null;
      errorTimer = null;
      announce();
    }, FIELD_ERROR_MS);
    announce();
  }

  const indicator = (): FieldIndicator =>
    errorText ? { icon: "⚠", text: errorText } : d.micState() === "recovering" ? { icon: "↻", text: RECOVERING_TEXT } : null;
  function announce(): void {
    const i = indicator();
    for (const l of [...indicatorListeners]) l(i);
  }

  function keydown(e: KeyboardEvent): void {
    if (e.defaultPrevented || keybindings.isRecordingShortcut()) return;
    const running = ctl.isActive();
    if (e.key === "Escape" && running && target) {
      e.preventDefault();
      ctl.stop("escape");
      return;
    }
    if (press && e.code === press.code) return void e.preventDefault();
    if (!keybindings.matches(e, "voiceToggle")) return;
    const field = fieldDictationTarget(e.target instanceof Node ? (e.target.ownerDocument ?? document) : document);
    if (!field && !running) return;
    e.preventDefault();
    if (e.repeat) return;
    pressKey(field, e.code, d.now());
  }

  /** The voice key went down for `field` at `at` (a press seen before the dictation loaded comes here late). */
  function pressKey(field: HTMLElement | null, code: string, at: number): void {
    const running = ctl.isActive();
    if (!running) {
      const mic = d.micState();
      if (mic === "arming" || mic === "transcribing" || !field) return;
      session?.dispose();
      session = null;
      handed = null;
      target = field;
      preparing = true;
      aborted = false;
      sync();
    }
    const p = { code, at, wasRunning: running, timer: null as ReturnType<typeof setTimeout> | null };
    press = p;
    if (!running) void Promise.resolve(ctl.start(at)).finally(() => ((preparing = false), sync()));
    p.timer = setTimeout(() => (p.timer = null), Math.max(0, PTT_HOLD_MS - (d.now() - at)));
  }

  function keyup(e: KeyboardEvent): void {
    if (!press || e.code !== press.code) return;
    if (releaseKey(d.now())) e.preventDefault();
  }

  /** The voice key came up at `at`; true when it acted on a running dictation. A release handed in
   *  late (seen while the dictation loaded) is timed by its own instant, not by the hold timer. */
  function releaseKey(at: number, late = false): boolean {
    if (!press) return false;
    const p = press;
    press = null;
    const timerRunning = late ? at - p.at < PTT_HOLD_MS : p.timer !== null;
    if (p.timer) clearTimeout(p.timer);
    if (!ctl.isActive()) return false;
    const decision = decidePushToTalk(at - p.at, timerRunning, p.wasRunning);
    if (decision.action === "stop") ctl.stop(decision.reason === "toggle 2" ? "kbd_toggle" : "kbd_ptt_release");
    return true;
  }

  return {
    /** Listens on `win`; with null, the caller hands the keys in through `keydown` and `keyup`. */
    install(win: Window | null = window): () => void {
      win?.addEventListener("keydown", keydown);
      win?.addEventListener("keyup", keyup);
      const offMic = d.onMicState(() => sync());
      const stopInto = (el: HTMLElement) => {
        if ((target === el || handed?.element === el) && ctl.isActive()) ctl.stop("report_sent");
      };
      const offStop = onStopDictationInto(stopInto);
      return () => {
        win?.removeEventListener("keydown", keydown);
        win?.removeEventListener("keyup", keyup);
        offStop();
        offMic();
        watched?.off();
        watched = null;
      };
    },
    onIndicator(l: (i: FieldIndicator) => void): () => void {
      indicatorListeners.add(l);
      l(indicator());
      return () => indicatorListeners.delete(l);
    },
    isActive: () => ctl.isActive(),
    keydown,
    keyup,
    pressKey,
    releaseKey,
  };
}

export type FieldDictation = ReturnType<typeof createFieldDictation>;
