// The dictation popup's behaviour: one voice controller, one pipeline per dictation, the global
// shortcut's press and release, the history of earlier texts and the exit actions that carry the
// text back into the application the user came from.
import {
  cleanDictatedText,
  decidePushToTalk,
  defaultExitActions,
  exitActionsFor,
  LocalPreview,
  PTT_HOLD_MS,
  type ExitActions,
  type ExitActionSet,
} from "$features/dictation";

export const HISTORY_MAX = 3;
export const ERROR_LINE_MS = 5_000;
export const ESCAPE_STOP_MS = 1_200;
export const CLIPBOARD_RESTORE_MS = 900;
export const PASTE_RETRIES = 2;
export const DICTATION_ERROR_FALLBACK = "Erreur de dictée.";
export const MULTILINE_PASTE_TEXT = "Le texte tient sur plusieurs lignes : l'app d'origine peut prendre chaque retour à la ligne pour Entrée.";

/** How a text of several lines goes into the other application, once the user chose. */
export type MultilineChoice = "keep" | "join" | "cancel";

/** The controller as the popup drives it. */
export interface PopupController {
  start(at: number): Promise<void> | void;
  stop(reason: string): void;
  isActive(): boolean;
}

export interface PopupControllerCallbacks {
  onDictationId(id: string): void;
  onDelta(text: string): void;
  onRealtimeFinal(): void;
  onStop(): void;
  onPcmFrame(samples: Int16Array): void;
  onClip(chunks: ArrayBuffer[], at: number): void;
  onAuditDeltas(deltas: unknown): void;
  onFinalizingChange(finalizing: boolean): void;
  onError(message: string, code: string | null): void;
}

export interface PopupSinkRange {
  start: number;
  end: number;
  realtimeText: string;
}

/** What the pipeline calls back into the popup's field. */
export interface PopupSink {
  takeRange(): PopupSinkRange | null;
  readText(): string;
  replaceRange(start: number, end: number, text: string): boolean;
  onHighlight(ranges: ReadonlyArray<{ start: number; end: number }>, refText: string): void;
  onUpdate(update: unknown): void;
  onOutcome(result: unknown, outcome: { kind: string }): void;
  onUserFacingError(message: string): void;
}

export interface PopupPipeline {
  onBrutFinal(text: string): void;
  pushLocalFrame(samples: Int16Array): void;
  onClip(chunks: ArrayBuffer[], at: number): void;
  onStallWindows(windows: unknown): void;
  dispose(): void;
}

export interface PopupDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  createController: (cb: PopupControllerCallbacks) => PopupController;
  createPipeline: (dictationId: string, sink: PopupSink) => PopupPipeline;
  readClipboard: () => Promise<string | null>;
  writeClipboard: (text: string) => Promise<void>;
  readActions: () => ExitActions;
  unionEnabled: () => boolean;
  /** Reports a user-facing error; answers the text to show, if any. */
  reportError: (scope: string, message: string, code: string) => string | null;
  requestQuotaRefresh: () => void;
  windowModeOff: () => Promise<unknown>;
  isVisible: () => Promise<boolean>;
  /** Sends the glass parameters again; `force` skips the unchanged check. */
  glass: (force: boolean) => void;
  now: () => number;
  nextFrame: (cb: () => void) => void;
  /** The halo paint of the field: pending range, reworked ranges, or none. */
  paintProvisional: (start: number, end: number) => void;
  paintHighlight: (ranges: ReadonlyArray<{ start: number; end: number }>, text: string) => void;
  clearPaint: () => void;
  focusField: () => void;
  scrollFieldToEnd: () => void;
}

interface Press {
  at: number;
  wasActive: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  code: string | null;
}

const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The main button's text for an action set. */
export function actionLabel(set: ExitActionSet): string {
  if (!set.copy && !set.paste && !set.enter) return "Revenir";
  const parts = [set.copy ? "Copier" : null, set.paste ? "Coller" : null, set.enter ? "Entrée" : null].filter(Boolean);
  return parts.join(" + ");
}

export class DictationPopupState {
  text = $state("");
  preparing = $state(false);
  bootDone = $state(false);
  finalizing = $state(false);
  errorLine = $state<string | null>(null);
  history = $state<string[]>([]);
  historyPos = $state(-1);
  menuOpen = $state(false);
  actions = $state<ExitActions>(defaultExitActions());
  /** Set while a paste of several lines waits for the user's choice. */
  multilinePaste = $state<{ shift: boolean } | null>(null);
  copiedAsAction = false;

  private readonly d: PopupDeps;
  private readonly ctl: PopupController;
  private pipeline: PopupPipeline | null = null;
  private dictationId: string | null = null;
  private insertion = 0;
  private provisional: { start: number; end: number } | null = null;
  private frozen = false;
  private pending = false;
  private raw = "";
  private readonly preview = new LocalPreview();
  private keptWhileBrowsing = "";
  private press: Press | null = null;
  private lastEscapeStop = -Infinity;
  private errorTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: PopupDeps) {
    this.d = deps;
    this.ctl = deps.createController({
      onDictationId: (id) => this.onDictationId(id),
      onDelta: (t) => this.onDelta(t),
      onRealtimeFinal: () => this.freeze(),
      onStop: () => {
        this.freeze();
        // Without a pipeline the realtime text is final.
        if (!this.pipeline) this.d.clearPaint();
        this.showReady();
      },
      onPcmFrame: (s) => this.pipeline?.pushLocalFrame(s),
      onClip: (chunks, at) => this.pipeline?.onClip(chunks.map((c) => c.slice(0)), at),
      onAuditDeltas: (deltas) => this.pipeline?.onStallWindows(Array.isArray(deltas) ? deltas : []),
      onFinalizingChange: (f) => (this.finalizing = f),
      onError: (message, code) => this.showError(this.d.reportError("voxtral", message, code ?? "") ?? DICTATION_ERROR_FALLBACK),
    });
  }

  get active(): boolean {
    return this.ctl.isActive();
  }

  get mainSet(): ExitActionSet {
    return exitActionsFor(this.actions, false);
  }

  /** The main button is off on an empty field when the set would copy or paste. */
  mainDisabled(shift = false): boolean {
    const set = exitActionsFor(this.actions, shift);
    return this.text.trim() === "" && (set.copy || set.paste);
  }

  // ---- controller callbacks

  private onDictationId(id: string): void {
    this.dictationId = id;
    this.d.clearPaint();
    this.d.glass(true);
    if (!this.d.unionEnabled()) return;
    this.insertion = this.text.length;
    this.provisional = { start: this.insertion, end: this.insertion };
    this.pipeline?.dispose();
    this.pipeline = this.d.createPipeline(id, this.sink());
  }

  private onDelta(delta: string): void {
    if (this.frozen) return;
    if (this.preview.shown) {
      const dropped = this.preview.drop(this.text, this.insertion);
      if (dropped !== null) this.text = dropped;
    }
    if (this.d.unionEnabled()) this.raw += delta;
    if (!this.provisional) this.provisional = { start: this.text.length, end: this.text.length };
    this.text += delta;
    this.provisional.end = this.text.length;
    this.pending = true;
    this.d.paintProvisional(this.provisional.start, this.provisional.end);
    this.d.nextFrame(() => this.d.scrollFieldToEnd());
  }

  /** Once per dictation: the realtime text stops growing and goes to the pipeline. */
  private freeze(): void {
    if (this.frozen) return;
    this.frozen = true;
    if (this.pending && this.pipeline) this.pipeline.onBrutFinal(this.raw);
  }

  private sink(): PopupSink {
    return {
      takeRange: () => {
        this.frozen = true;
        if (!this.pending || !this.provisional) return null;
        this.pending = false;
        const range = { start: this.provisional.start, end: this.provisional.end, realtimeText: this.raw };
        this.d.requestQuotaRefresh();
        return range;
      },
      readText: () => this.text,
      replaceRange: (start, end, text) => {
        this.text = this.text.slice(0, start) + text + this.text.slice(end);
        this.d.clearPaint();
        return true;
      },
      onHighlight: (ranges, refText) => this.d.paintHighlight(ranges, refText),
      onUpdate: (update) => {
        const local = (update as { localRealtime?: { text?: unknown } } | null)?.localRealtime?.text;
        if (typeof local !== "string") return;
        const next = this.preview.apply(local, this.insertion, this.text, this.raw);
        if (next !== null) this.text = next;
      },
      onUserFacingError: (message) => this.showError(message),
      onOutcome: (_result, outcome) => {
        this.d.clearPaint();
        this.showReady();
        if (outcome.kind === "patched" && this.copiedAsAction) void this.d.writeClipboard(this.text).catch(() => {});
      },
    };
  }

  // ---- dictation

  private startDictation(): void {
    this.pipeline?.dispose();
    this.pipeline = null;
    this.leaveHistory();
    this.resetPerDictation();
    void Promise.resolve(this.ctl.start(this.d.now())).catch((err) => this.showError(errText(err)));
  }

  private resetPerDictation(): void {
    this.frozen = false;
    this.pending = false;
    this.raw = "";
    this.provisional = null;
    this.preview.reset();
    this.insertion = this.text.length;
  }

  /** Shows the window ready: the back end shows it, the field takes the focus. */
  showReady(): void {
    void this.d.isVisible().then(
      (visible) => {
        if (!visible) return;
        void this.d.invoke("dictation_show_ready").catch(() => {});
        this.d.nextFrame(() => this.d.focusField());
      },
      () => {},
    );
  }

  // ---- press and release

  /** A press of the global shortcut (`clearField`) or of the in-page key. */
  async pressed(o: { clearField: boolean; code?: string | null } = { clearField: true }): Promise<void> {
    if (this.press) return;
    const visible = await this.d.isVisible().catch(() => false);
    if (!visible || this.press) return;
    this.arm(o.clearField, o.code ?? null);
  }

  private arm(clearField: boolean, code: string | null): void {
    this.actions = this.d.readActions();
    const wasActive = this.ctl.isActive();
    const press: Press = { at: this.d.now(), wasActive, timer: null, code };
    this.press = press;
    this.d.focusField();
    if (!wasActive) {
      if (clearField) this.archiveAndClear();
      this.startDictation();
    }
    press.timer = setTimeout(() => (press.timer = null), PTT_HOLD_MS);
    if (!wasActive && clearField) void this.d.invoke("dictation_adopt_press_target").catch(() => {});
  }

  released(): void {
    const press = this.press;
    if (!press) return;
    this.press = null;
    const running = press.timer !== null;
    if (press.timer) clearTimeout(press.timer);
    if (!this.ctl.isActive()) return;
    const decision = decidePushToTalk(this.d.now() - press.at, running, press.wasActive);
    if (decision.action === "stop") this.ctl.stop(decision.reason === "toggle 2" ? "kbd_toggle" : "kbd_ptt_release");
  }

  /** The in-page voice keys: the first key-down arms, repeats are swallowed, the key-up releases. */
  keyDown(code: string, repeat: boolean): void {
    if (this.press || repeat) return;
    this.arm(false, code);
  }

  keyUp(code: string): boolean {
    if (!this.press || this.press.code !== code) return false;
    this.released();
    return true;
  }

  /** The first step of the boot's end: a dictation starts when the window came in front. */
  completeBoot(front: boolean): void {
    this.preparing = false;
    this.bootDone = true;
    if (front) this.arm(true, null);
    else this.showReady();
  }

  // ---- history

  private archiveAndClear(): void {
    const current = this.historyPos === -1 ? this.text : this.keptWhileBrowsing;
    if (current.trim() !== "") this.history = [current, ...this.history.filter((t) => t !== current)].slice(0, HISTORY_MAX);
    this.text = "";
    this.historyPos = -1;
    this.copiedAsAction = false;
  }

  private leaveHistory(): void {
    if (this.historyPos === -1) return;
    this.text = this.keptWhileBrowsing;
    this.historyPos = -1;
  }

  /** Moves to an older (+1) or newer (-1) text. */
  moveHistory(step: 1 | -1): void {
    const next = Math.max(-1, Math.min(this.history.length - 1, this.historyPos + step));
    if (next === this.historyPos) return;
    if (this.historyPos === -1) this.keptWhileBrowsing = this.text;
    this.historyPos = next;
    this.text = next === -1 ? this.keptWhileBrowsing : this.history[next]!;
    this.pipeline?.dispose();
    this.pipeline = null;
    this.copiedAsAction = false;
    this.d.clearPaint();
    this.d.focusField();
  }

  get historyLabel(): string {
    return this.historyPos === -1 ? "current" : `N-${this.historyPos + 1}`;
  }

  // ---- error line

  showError(message: string): void {
    this.errorLine = message;
    if (this.errorTimer) clearTimeout(this.errorTimer);
    this.errorTimer = setTimeout(() => {
      this.errorLine = null;
      this.errorTimer = null;
    }, ERROR_LINE_MS);
  }

  // ---- actions

  private returnToPrevious(): Promise<void> {
    return this.d.invoke("dictation_return_previous_app").then(
      () => {},
      () => {},
    );
  }

  /** Runs the base set, or the shift set; resolves once the window is hidden or the failure shown. */
  async runActions(shift: boolean, lines?: Exclude<MultilineChoice, "cancel">): Promise<void> {
    if (this.ctl.isActive()) this.ctl.stop("window_action");
    this.actions = this.d.readActions();
    const set = exitActionsFor(this.actions, shift);
    let text = cleanDictatedText(this.text).text;
    const has = text.trim() !== "";
    // A line break pasted into a terminal or a chat runs or sends that line: the user decides.
    if (has && set.paste && text.trim().includes("\n") && !lines) {
      this.multilinePaste = { shift };
      return;
    }
    this.multilinePaste = null;
    if (lines === "join") text = text.split("\n").map((l) => l.trim()).filter(Boolean).join(" ");
    let previous: string | null = null;
    if (has && set.paste && !set.copy) previous = await this.d.readClipboard().catch(() => null);
    if (has && (set.copy || set.paste)) {
      await this.d.writeClipboard(text).catch(() => {});
      if (set.copy) this.copiedAsAction = true;
    }
    await this.returnToPrevious();
    let pasteFailed = false;
    if (has && set.paste) pasteFailed = !(await this.paste());
    if (set.enter && !pasteFailed) await this.d.invoke("dictation_send_keystroke", { kind: "enter" }).catch(() => {});
    if (pasteFailed) return;
    if (previous !== null) {
      const kept = previous;
      // Put the user's clipboard back, unless they copied something else meanwhile.
      setTimeout(() => {
        void this.d
          .readClipboard()
          .then((now) => (now === text ? this.d.writeClipboard(kept) : undefined))
          .catch(() => {});
      }, CLIPBOARD_RESTORE_MS);
    }
    await this.d.invoke("dictation_window_hide").catch(() => {});
  }

  /** The user's answer to a paste of several lines: as it is, on one line, or nothing. */
  async chooseMultilinePaste(choice: MultilineChoice): Promise<void> {
    const pending = this.multilinePaste;
    if (!pending) return;
    if (choice === "cancel") {
      this.multilinePaste = null;
      this.d.focusField();
      return;
    }
    await this.runActions(pending.shift, choice);
  }

  private async paste(): Promise<boolean> {
    for (let attempt = 1; ; attempt++) {
      try {
        await this.d.invoke("dictation_send_keystroke", { kind: "paste" });
        return true;
      } catch (err) {
        const message = errText(err);
        if (message.includes("premier plan") && attempt <= PASTE_RETRIES) {
          console.info("[dictation-paste] cible hors premier plan : retour, essai", attempt + 1);
          await this.returnToPrevious();
          continue;
        }
        this.showError(this.d.reportError("app", message, "dictation_paste_failed") ?? message);
        return false;
      }
    }
  }

  /** Stops any dictation, goes back to the previous application and hides. */
  async leave(): Promise<void> {
    this.menuOpen = false;
    if (this.ctl.isActive()) this.ctl.stop("window_leave");
    await this.returnToPrevious();
    await this.d.invoke("dictation_window_hide").catch(() => {});
  }

  escape(): void {
    if (this.multilinePaste) {
      void this.chooseMultilinePaste("cancel");
      return;
    }
    if (this.menuOpen) {
      this.menuOpen = false;
      return;
    }
    const now = this.d.now();
    if (this.ctl.isActive() && now - this.lastEscapeStop >= ESCAPE_STOP_MS) {
      this.lastEscapeStop = now;
      this.ctl.stop("escape");
      return;
    }
    void this.leave();
  }

  /** "Ne plus afficher cette fenêtre": the window mode off unregisters the shortcut. */
  async neverShowAgain(): Promise<void> {
    this.menuOpen = false;
    await this.d.windowModeOff().catch((err) => console.warn("[dictation-popup] window mode off failed", err));
    await this.leave();
  }

  stopFromEdge(): void {
    if (this.ctl.isActive()) this.ctl.stop("user_release");
  }

  /** The user typed in the field. */
  edited(text: string): void {
    this.text = text;
  }

  get dictationIdentifier(): string | null {
    return this.dictationId;
  }
}
