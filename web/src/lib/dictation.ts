// The dictation controller the views share: the composer starts and stops it, the status line
// shows its state. Until the dictation feature registers its controller, dictation is unavailable
// and the action button keeps its send and stop forms.
export type MicState = "idle" | "arming" | "warming" | "warm" | "transcribing" | "recovering";

export type DictationFallback = "gladia" | "mistral_batch";

/** The stretch of the field that one dictation's realtime text occupies. */
export interface DictatedRange {
  start: number;
  end: number;
  realtimeText: string;
}

/** The composer's side of each dictation: the controller that owns the microphone calls these. */
export interface ComposerDictationHooks {
  handleVoxtralDictationId(id: string): void;
  handleVoxtralDelta(text: string): void;
  /** The realtime stream ended: the range the final text may patch, or null. */
  handleVoxtralRealtimeFinal(): DictatedRange | null;
  handleVoxtralClip(chunks: ArrayBuffer[], releasedAtMs: number): void;
  handleVoxtralPcmFrame(samples: Int16Array): void;
  /** The transport's audit of the audio it sent: chunk count, the longest gap, the stalls. */
  handleVoxtralAuditDeltas(deltas: { n: number | null; gapMaxMs: number | null; stallWindows: readonly unknown[] }): void;
  handleVoxtralStopReason(reason: string): void;
  handleVoxtralError(message: string, code: string | null): void;
  /** The sources of the dictation once its audio is in: lanes, union, model calls, final row. */
  handleDictationSources?(view: DictationSourcesView): void;
  /** A pick session owns this dictation: its lanes and choice replace the ordinary pipeline. */
  picking?(): boolean;
}

export interface DictationSourcesView {
  dictationId: string;
  /** The sources panel's rows, as the dictation feature makes them. */
  rows: readonly object[];
  finalizing: boolean;
  sourcesTotalMs: number | null;
  /** What the dictation wrote into the field, once applied. */
  applied?: { start: number; text: string } | null;
}

export interface DictationController {
  readonly available: boolean;
  /** Starts the microphone; `origin` says what asked ("kbd_toggle", "button"). */
  start(origin: string): void | Promise<void>;
  stop(reason?: string): void;
  isRecording(): boolean;
  state(): MicState;
  /** The dictation event log. */
  logEvent(line: string): void;
  /** Realtime text for the field: the composer inserts it at the caret. */
  onText?(cb: (text: string) => void): () => void;
  /** The realtime engine fell back to another lane for the running dictation. */
  onFallback?(cb: (lane: DictationFallback) => void): () => void;
  subscribe?(cb: () => void): () => void;
  /** The composer takes the realtime text itself, with its range; `onText` then stays quiet. */
  attachComposer?(hooks: ComposerDictationHooks): () => void;
}

const unavailable: DictationController = {
  available: false,
  start: () => {},
  stop: () => {},
  isRecording: () => false,
  state: () => "idle",
  logEvent: () => {},
};

let registered: DictationController | null = null;

/** The dictation feature installs its controller here. */
export function setDictationController(controller: DictationController | null): void {
  registered = controller;
}

/** The registered controller, or the one a host page put on `window.zentrovaDictation`, else "unavailable". */
export function dictationController(): DictationController {
  const hosted = (globalThis as { zentrovaDictation?: DictationController }).zentrovaDictation;
  return registered ?? (hosted && typeof hosted.start === "function" ? hosted : unavailable);
}
