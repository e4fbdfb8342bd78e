// The main window's dictation behind a light door. The first view gets the composer's controller
// seam, the voice keys of the other fields and their indicator; the microphone, the lanes, the
// pipeline and the pick load at the first press (or at the composer's focus when the microphone
// is kept warm), and a press made while they load starts its dictation once they are there.
import { reportUserFacingError } from "$features/agent-guards";
import { keybindings } from "$lib/keybindings";
import { setDictationController, type ComposerDictationHooks, type DictationController } from "$lib/dictation";
import { lazyPart, loadPart, type AnyComponent, type LazyPart } from "$lib/ui";
import { fieldDictationTarget, FIELD_ERROR_MS, type FieldIndicator } from "./fieldTargets";
import { installDictationKeyBack } from "./keyBack";
import { registerInjectWavActions } from "./injectedAudio";
import { isFocusPrewarmEnabled } from "./localPrefs";
import { listenMicPresentation } from "./micPresentation";
import type { PickRow } from "./types";

/** A field dictation as the door drives it: it listens through the door's keys. */
export interface FieldDictationPart {
  install(win: Window | null): () => void;
  onIndicator(l: (i: FieldIndicator) => void): () => void;
  isActive(): boolean;
  keydown(e: KeyboardEvent): void;
  keyup(e: KeyboardEvent): void;
  pressKey(field: HTMLElement | null, code: string, at: number): void;
  releaseKey(at: number, late?: boolean): boolean;
}

/** What the composer's pick key asks of a pick session. */
export interface PickSessionOptions {
  glossary?: string;
  cleanupContext?: string;
  biasingEnabled?: boolean;
  finalPrompt?: string | null;
  dictationId?: string | null;
  onChange?: (rows: PickRow[]) => void;
}

export interface PickSessionPart {
  setLivePreview(text: string): void;
  pushLocalFrame(samples: Int16Array | number[]): void;
  updateOptions(next: Partial<PickSessionOptions>): void;
  onBrutFinal(text: string): void;
  onStallWindows(windows: Array<{ relStartMs: number; relEndMs: number }>): void;
  onClip(chunks: ArrayBuffer[], releasedAtMs: number): void;
  recomputeFinalNow(): Promise<unknown>;
  rows(): PickRow[];
  dispose(): void;
}

/** What the loaded dictation gives the main window. */
export interface DictationRuntime {
  /** The microphone session's listeners and the lanes' ports, once. */
  install(): void;
  createComposerDictation(): DictationController;
  createFieldDictation(): FieldDictationPart;
  createPickSession(options: PickSessionOptions): PickSessionPart;
  currentDictationTarget(): HTMLElement | null;
  removeDictationMirrorIfProvisional(field?: Element): void;
  micHeartbeatCounters(): Record<string, unknown>;
  sourcesPanelView: LazyPart<AnyComponent>;
  dictationTimelineView: LazyPart<AnyComponent>;
}

type Runtime = DictationRuntime;

let loader: (() => Promise<Runtime>) | null = null;
const loadHooks: Array<(rt: Runtime) => void> = [];

/** The dictation's heavy part, installed for this window when it first loads. */
export const dictationRuntime = lazyPart<Runtime>("Dictée", async () => {
  if (!loader) throw new Error("dictée non installée dans cette fenêtre");
  const rt = await loader();
  rt.install();
  for (const hook of loadHooks.splice(0)) hook(rt);
  return rt;
});

/** Runs `fn` with the loaded dictation: now when it is there, else right after it loads. */
function withRuntime(fn: (rt: Runtime) => void): void {
  const rt = dictationRuntime.loaded;
  if (rt) fn(rt);
  else loadHooks.push(fn);
}

const loadFailure = (err: unknown): string => (err instanceof Error ? err.message : String(err));

// ---- the composer's controller ----

/** Stands for the composer's controller until the dictation loads, then hands everything to it:
 *  a start (with the stops and log lines after it) asked meanwhile runs once it is there. */
export function createDictationDoor(load: () => Promise<unknown> = () => loadPart(dictationRuntime)) {
  let real: DictationController | null = null;
  let queued: Array<(c: DictationController) => void> = [];
  let waiting: Array<() => void> = [];
  let starting = false;
  const changeListeners = new Set<() => void>();
  const composers = new Set<ComposerDictationHooks>();
  const changed = () => {
    for (const l of [...changeListeners]) l();
  };
  const later = (op: (c: DictationController) => void) => {
    if (real) op(real);
    else queued.push(op);
  };
  /** A listener of the real controller, attached once it exists; the returned function detaches it. */
  const relay = (attach: (c: DictationController) => (() => void) | undefined): (() => void) => {
    let off: (() => void) | undefined;
    let gone = false;
    later((c) => {
      if (!gone) off = attach(c);
    });
    return () => {
      gone = true;
      off?.();
    };
  };

  const door = {
    available: true,
    start(origin: string): void | Promise<void> {
      if (real) return real.start(origin);
      const first = !starting;
      starting = true;
      const started = new Promise<void>((resolve) => {
        waiting.push(resolve);
        later((c) => {
          starting = false;
          resolve(c.start(origin) ?? undefined);
        });
      });
      if (first) {
        changed();
        load().catch((err) => {
          if (real) return;
          queued = [];
          starting = false;
          for (const done of waiting.splice(0)) done();
          changed();
          const message = loadFailure(err);
          console.warn("[dictation]", message);
          const report = reportUserFacingError("dictation", err, { code: "unknown", userMessage: message });
          if (report.userMessage) for (const h of [...composers]) h.handleVoxtralError(report.userMessage, report.code ?? null);
        });
      }
      return started;
    },
    // Before the load only a waiting start has something to stop or to log for.
    stop(reason?: string): void {
      if (real || starting) later((c) => c.stop(reason));
    },
    isRecording: () => (real ? real.isRecording() : starting),
    state: () => (real ? real.state() : starting ? "warming" : "idle"),
    logEvent(line: string): void {
      if (real || starting) later((c) => c.logEvent(line));
    },
    onText: (cb: (text: string) => void) => relay((c) => c.onText?.(cb)),
    onFallback: (cb: Parameters<NonNullable<DictationController["onFallback"]>>[0]) => relay((c) => c.onFallback?.(cb)),
    subscribe(cb: () => void): () => void {
      changeListeners.add(cb);
      return () => void changeListeners.delete(cb);
    },
    attachComposer(hooks: ComposerDictationHooks): () => void {
      composers.add(hooks);
      const off = relay((c) => c.attachComposer?.(hooks));
      return () => {
        composers.delete(hooks);
        off();
      };
    },
    /** The loaded controller takes over; what was asked meanwhile runs on it, in order. */
    attach(controller: DictationController): void {
      real = controller;
      waiting = [];
      controller.subscribe?.(changed);
      for (const op of queued.splice(0)) op(controller);
      changed();
    },
  } satisfies DictationController & { attach(c: DictationController): void };
  return door;
}

const COMPOSER_FIELD = '[aria-label="Zone de saisie chat"] textarea';

let installed = false;
/** The main window's dictation at boot: the announcements of other windows, the injected-audio
 *  actions, the keys given back, and the composer's controller, unless the host page brought its own. */
export function installMainDictation(load: () => Promise<DictationRuntime>): void {
  if (installed) return;
  installed = true;
  loader = load;
  listenMicPresentation();
  registerInjectWavActions();
  installDictationKeyBack();
  const hosted = (globalThis as { zentrovaDictation?: { start?: unknown } }).zentrovaDictation;
  if (hosted && typeof hosted.start === "function") return;
  const door = createDictationDoor();
  setDictationController(door);
  withRuntime((rt) => door.attach(rt.createComposerDictation()));
  // A microphone kept warm opens at the composer's first focus: the dictation is there by then.
  globalThis.document?.addEventListener("focusin", (e) => {
    if (dictationRuntime.loaded || !isFocusPrewarmEnabled()) return;
    if (e.target instanceof Element && e.target.matches(COMPOSER_FIELD)) void dictationRuntime.load().catch(() => {});
  });
}

// ---- dictation into the other fields ----

type FieldDictation = FieldDictationPart;
type Pending = { kind: "down"; field: HTMLElement; code: string; at: number } | { kind: "up"; at: number };

/** The voice key in the fields other than the composer, and its indicator. Until the dictation
 *  loads, a press into a field is kept (with its release) and handed to it once it is there. */
export function createFieldDictationDoor(load: () => Promise<unknown> = () => loadPart(dictationRuntime), now: () => number = () => performance.now()) {
  let real: FieldDictation | null = null;
  let offReal: (() => void) | null = null;
  let pending: Pending[] = [];
  let held: string | null = null;
  let indicator: FieldIndicator = null;
  let errorTimer: ReturnType<typeof setTimeout> | null = null;
  const listeners = new Set<(i: FieldIndicator) => void>();
  const announce = (i: FieldIndicator) => {
    indicator = i;
    for (const l of [...listeners]) l(i);
  };

  function takeOver(made: FieldDictation): void {
    real = made;
    offReal = made.install(null);
    made.onIndicator((i) => {
      if (errorTimer) return;
      announce(i);
    });
    for (const p of pending.splice(0)) {
      if (p.kind === "down") made.pressKey(p.field, p.code, p.at);
      else made.releaseKey(p.at, true);
    }
    held = null;
  }

  function showLoadError(err: unknown): void {
    pending = [];
    held = null;
    if (errorTimer) clearTimeout(errorTimer);
    errorTimer = setTimeout(() => {
      errorTimer = null;
      announce(null);
    }, FIELD_ERROR_MS);
    announce({ icon: "⚠", text: loadFailure(err) });
  }

  function keydown(e: KeyboardEvent): void {
    if (real) return real.keydown(e);
    if (e.defaultPrevented || keybindings.isRecordingShortcut()) return;
    if (held !== null && e.code === held) return void e.preventDefault();
    if (!keybindings.matches(e, "voiceToggle")) return;
    const field = fieldDictationTarget(e.target instanceof Node ? (e.target.ownerDocument ?? document) : document);
    if (!field) return;
    e.preventDefault();
    if (e.repeat) return;
    held = e.code;
    const first = pending.length === 0;
    pending.push({ kind: "down", field, code: e.code, at: now() });
    if (first) load().catch((err) => !real && showLoadError(err));
  }

  function keyup(e: KeyboardEvent): void {
    if (real) return real.keyup(e);
    if (held === null || e.code !== held) return;
    held = null;
    pending.push({ kind: "up", at: now() });
    e.preventDefault();
  }

  return {
    install(win: Window = window): () => void {
      let gone = false;
      win.addEventListener("keydown", keydown);
      win.addEventListener("keyup", keyup);
      withRuntime((rt) => !gone && takeOver(rt.createFieldDictation()));
      return () => {
        gone = true;
        win.removeEventListener("keydown", keydown);
        win.removeEventListener("keyup", keyup);
        offReal?.();
      };
    },
    onIndicator(l: (i: FieldIndicator) => void): () => void {
      listeners.add(l);
      l(indicator);
      return () => listeners.delete(l);
    },
    isActive: () => real?.isActive() ?? pending.length > 0,
  };
}

// ---- light readers for the views ----

/** The sources of the last dictation, drawn under the composer (the dictation is loaded by then). */
export const sourcesPanelView = lazyPart("Sources de la dictée", async () => (await loadPart(dictationRuntime)).sourcesPanelView.load());

/** The side panel's timeline of dictations. */
export const dictationTimelineView = lazyPart("Frise dictées", async () => (await loadPart(dictationRuntime)).dictationTimelineView.load());

/** The field a dictation goes into, once the dictation is loaded. */
export const currentDictationTarget = (): HTMLElement | null => dictationRuntime.loaded?.currentDictationTarget() ?? null;

/** The microphone's share of the main window's heartbeat counters. */
export const micHeartbeatCounters = (): Record<string, unknown> =>
  dictationRuntime.loaded?.micHeartbeatCounters() ?? { mic_state: "idle", mic_owned: false, mic_producer: "native" };

type PickSession = PickSessionPart;
type PickOptions = PickSessionOptions;

/** A pick session made at the pick key, before the dictation may be loaded: the real one is made
 *  as soon as it is, before the dictation that the same key starts. */
export function createPickSessionWhenLoaded(options: PickOptions): PickSession {
  let made: PickSession | null = null;
  let opts = { ...options };
  let disposed = false;
  withRuntime((rt) => {
    if (!disposed) made = rt.createPickSession(opts);
  });
  return {
    setLivePreview: (text) => made?.setLivePreview(text),
    pushLocalFrame: (samples) => made?.pushLocalFrame(samples),
    updateOptions(next) {
      if (made) made.updateOptions(next);
      else opts = { ...opts, ...next };
    },
    onBrutFinal: (text) => made?.onBrutFinal(text),
    onStallWindows: (windows) => made?.onStallWindows(windows),
    onClip: (chunks, at) => made?.onClip(chunks, at),
    recomputeFinalNow: async () => made?.recomputeFinalNow(),
    rows: () => made?.rows() ?? [],
    dispose() {
      disposed = true;
      made?.dispose();
    },
  };
}
