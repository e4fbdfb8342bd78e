// The composer's side of a dictation: where the realtime text goes in the field and which range the
// final text may patch, the errors shown in the conversation, and the pick session with its bubble.
import type { ComposerDictationHooks, DictatedRange, DictationController, DictationSourcesView } from "$lib/dictation";
import {
  createPickSessionWhenLoaded,
  defaultRowIndex,
  isSelectableRow,
  getDictationBiasingEnabled,
  getDictationCleanupContext,
  getDictationFinalPrompt,
  getDictationGlossary,
  getDictationUnionEnabled,
  swapAppliedDictation,
  type PickRow,
} from "$features/dictation-door";
import type { DictationBubble } from "$features/chat-store";

export interface GlueStore {
  inputText: string;
  dictationProvisional: { start: number; end: number } | null;
  dictationBubble: DictationBubble | null;
}

export interface GlueField {
  value: string;
  selectionStart: number | null;
  selectionEnd: number | null;
  focus(): void;
  setSelectionRange(start: number, end: number): void;
}

type PickSession = ReturnType<typeof createPickSessionWhenLoaded>;

export interface DictationGlueDeps {
  store: GlueStore;
  field: () => GlueField | undefined;
  dictation: () => DictationController;
  autoResize: () => void;
  /** A user-facing dictation error, appended to the conversation with its code. */
  appendError: (message: string, code: string | null) => void;
  unionPolicy?: () => boolean;
  createPickSession?: (options: Parameters<typeof createPickSessionWhenLoaded>[0]) => PickSession;
  openSettings?: () => void;
  /** Writes a swap through the composer's undo history; false when nothing changed. */
  replaceRange?: (start: number, end: number, text: string) => boolean;
  notice?: (text: string) => void;
}

const readyRows = (rows: readonly PickRow[]): PickRow[] => rows.filter(isSelectableRow);
const defaultRowId = (rows: readonly PickRow[]): string | null => {
  const row = rows[defaultRowIndex(rows)];
  return row && isSelectableRow(row) ? row.id : null;
};

export function createDictationGlue(deps: DictationGlueDeps) {
  const { store } = deps;
  const unionPolicy = deps.unionPolicy ?? getDictationUnionEnabled;

  // One dictation's insertion into the field.
  let start: number | null = null;
  let accumulated = "";
  let written = "";
  let tracking = false;
  let handed: DictatedRange | null = null;
  let finalBegun = false;
  let suppressed = false;
  // The pick session and the range its choice replaces.
  let pick: PickSession | null = null;
  let pickRange: { start: number; end: number } | null = null;
  let pickText = "";
  let closedFor: string | null = null;

  function writeField(text: string, caret: number): void {
    store.inputText = text;
    const el = deps.field();
    if (el) {
      el.value = text;
      try {
        el.setSelectionRange(caret, caret);
      } catch {
        /* a detached field */
      }
    }
    deps.autoResize();
  }

  function caretRange(): { start: number; end: number } {
    const el = deps.field();
    const value = store.inputText;
    const a = Math.min(el?.selectionStart ?? value.length, value.length);
    return { start: a, end: Math.max(a, Math.min(el?.selectionEnd ?? a, value.length)) };
  }

  function insertAtCaret(text: string): number {
    const { start: a, end: b } = caretRange();
    writeField(store.inputText.slice(0, a) + text + store.inputText.slice(b), a + text.length);
    return a;
  }

  function resetInsertion(): void {
    start = null;
    accumulated = "";
    written = "";
    tracking = false;
    handed = null;
    finalBegun = false;
    store.dictationProvisional = null;
  }

  /** The union policy rewrites its tracked range while the field still holds what it wrote there. */
  function unionDelta(text: string): void {
    if (start === null) {
      start = caretRange().start;
      tracking = true;
    }
    accumulated += text;
    if (!tracking) return;
    const value = store.inputText;
    if (value.slice(start, start + written.length) !== written) {
      tracking = false;
      store.dictationProvisional = null;
      return;
    }
    const end = start + accumulated.length;
    writeField(value.slice(0, start) + accumulated + value.slice(start + written.length), end);
    written = accumulated;
    store.dictationProvisional = { start, end };
  }

  function handleVoxtralDelta(text: string): void {
    if (suppressed || finalBegun || !text) return;
    if (pick) {
      pickText += text;
      pick.setLivePreview(pickText);
      const at = insertAtCaret(text);
      pickRange = pickRange ? { start: pickRange.start, end: pickRange.end + text.length } : { start: at, end: at + text.length };
      return;
    }
    if (unionPolicy()) return unionDelta(text);
    const at = insertAtCaret(text);
    if (start === null) start = at;
    accumulated += text;
    written = accumulated;
  }

  function handleVoxtralDictationId(id: string): void {
    resetInsertion();
    suppressed = false;
    if (store.dictationBubble?.mode === "ephemeral") store.dictationBubble = null;
    // The pick opened at the key press, before the dictation had its id: its calls share the id's cache key.
    if (pick && store.dictationBubble?.mode === "picking" && store.dictationBubble.dictationId === null) {
      pick.updateOptions({ dictationId: id });
      store.dictationBubble = { ...store.dictationBubble, dictationId: id };
    }
  }

  function handleVoxtralRealtimeFinal(): DictatedRange | null {
    if (pick) {
      handleVoxtralPickStop();
      return null;
    }
    if (!finalBegun) {
      finalBegun = true;
      handed = start === null ? null : { start, end: start + written.length, realtimeText: written };
      // From here the field's mark is the halo's, until the final text lands.
      store.dictationProvisional = null;
    }
    return handed;
  }

  function handleVoxtralClip(chunks: ArrayBuffer[], releasedAtMs: number): void {
    if (pick) pick.onClip(chunks, releasedAtMs);
  }

  function handleVoxtralPcmFrame(samples: Int16Array): void {
    pick?.pushLocalFrame(samples);
  }

  function handleVoxtralAuditDeltas(deltas: Parameters<ComposerDictationHooks["handleVoxtralAuditDeltas"]>[0]): void {
    if (deltas.stallWindows.length) deps.dictation().logEvent(`audit audio : ${deltas.stallWindows.length} trou(s), max ${deltas.gapMaxMs ?? "?"} ms`);
  }

  function handleVoxtralStopReason(reason: string): void {
    deps.dictation().logEvent(`arrêt : ${reason}`);
    if (reason === "composer_send") suppressed = true;
  }

  function handleVoxtralError(message: string, code: string | null): void {
    deps.appendError(message, code);
  }

  /** After an ordinary dictation the bubble shows its sources until a key or the next dictation. */
  function handleDictationSources(view: DictationSourcesView): void {
    const b = store.dictationBubble;
    if (pick || b?.mode === "picking" || closedFor === view.dictationId) return;
    store.dictationBubble = {
      mode: "ephemeral",
      rows: view.rows as PickRow[],
      dictationId: view.dictationId,
      recording: false,
      finalizing: view.finalizing,
      sourcesTotalMs: view.sourcesTotalMs,
      activeId: b?.dictationId === view.dictationId ? b.activeId : null,
      applied: view.applied ?? (b?.dictationId === view.dictationId ? b.applied : null) ?? null,
    };
  }

  /** Another source's text in place of the applied one, when the field still holds it there. */
  function chooseDictationSource(text: string): void {
    const b = store.dictationBubble;
    const swap = b?.applied ? swapAppliedDictation(store.inputText, b.applied, text) : null;
    closeSources();
    if (!swap) {
      deps.notice?.("La ligne choisie n'a pas été appliquée : le champ a changé depuis la dictée.");
      return;
    }
    if (!deps.replaceRange?.(swap.start, swap.end, swap.text)) writeField(store.inputText.slice(0, swap.start) + swap.text + store.inputText.slice(swap.end), swap.start + swap.text.length);
    deps.field()?.focus();
  }

  /** The user closed the bubble: later updates of that dictation stay closed. */
  function closeSources(): void {
    const b = store.dictationBubble;
    if (!b) return;
    if (b.mode === "picking") return closePicker(true);
    closedFor = b.dictationId;
    store.dictationBubble = null;
  }

  /** The pick dictation's realtime stream ended: its text is the realtime row. */
  function handleVoxtralPickStop(): void {
    pick?.onBrutFinal(pickText);
    syncBubble();
  }

  /** Sending while dictating: the microphone stops and what it still says stays out of the field. */
  function stopDictationForSend(): void {
    const mic = deps.dictation();
    if (!mic.isRecording()) return;
    suppressed = true;
    store.dictationProvisional = null;
    mic.stop("composer_send");
  }

  function disposeUnionSession(): void {
    resetInsertion();
  }

  // ---- pick session ----

  function syncBubble(rows?: PickRow[]): void {
    const b = store.dictationBubble;
    if (!b || b.mode !== "picking") return;
    store.dictationBubble = { ...b, rows: rows ?? b.rows, recording: deps.dictation().isRecording() };
  }

  const pickOptions = () => ({
    glossary: getDictationGlossary(),
    cleanupContext: getDictationCleanupContext(),
    biasingEnabled: getDictationBiasingEnabled(),
    finalPrompt: getDictationFinalPrompt(),
  });

  function startPickSession(dictationId: string | null = null): void {
    closePicker(false);
    resetInsertion();
    suppressed = false;
    pickText = "";
    pickRange = null;
    store.dictationBubble = { mode: "picking", rows: [], dictationId, recording: true, finalizing: false, sourcesTotalMs: null, activeId: null };
    pick = (deps.createPickSession ?? createPickSessionWhenLoaded)({ ...pickOptions(), dictationId, onChange: (rows) => syncBubble(rows) });
  }

  function closePicker(focus = true): void {
    pick?.dispose();
    pick = null;
    pickRange = null;
    if (store.dictationBubble) store.dictationBubble = null;
    if (focus) deps.field()?.focus();
  }

  /** The highlighted row's text stands in the picked range until a choice. */
  function onPickPreview(text: string): void {
    if (!pickRange) return;
    const value = store.inputText;
    writeField(value.slice(0, pickRange.start) + text + value.slice(pickRange.end), pickRange.start + text.length);
    pickRange = { start: pickRange.start, end: pickRange.start + text.length };
  }

  function onPickSelect(text: string, trailingSpace = false): void {
    const chosen = text + (trailingSpace ? " " : "");
    const range = pickRange ?? caretRange();
    const value = store.inputText;
    writeField(value.slice(0, range.start) + chosen + value.slice(range.end), range.start + chosen.length);
    closePicker(true);
  }

  /** The stale marker: the pick's reconciliation again, with the lanes as they are now. */
  function recomputePickFinal(): void {
    void pick?.recomputeFinalNow();
  }

  function syncPickOptions(): void {
    pick?.updateOptions(pickOptions());
  }

  function openVoiceSettingsFromPicker(): void {
    closePicker(false);
    if (deps.openSettings) return deps.openSettings();
    globalThis.dispatchEvent?.(new CustomEvent("zentrova:open-settings", { detail: { category: "dictation" } }));
  }

  /** The pick bubble's keys in the field; true when the key was taken. */
  function pickKeydown(event: KeyboardEvent): boolean {
    const b = store.dictationBubble;
    if (!b || b.mode !== "picking" || event.defaultPrevented || deps.dictation().isRecording()) return false;
    const ready = readyRows(b.rows);
    const current = Math.max(0, ready.findIndex((r) => r.id === (b.activeId ?? defaultRowId(b.rows))));
    if (event.key === "Escape") {
      event.preventDefault();
      closePicker(true);
      return true;
    }
    if ((event.key === "Enter" || event.key === " ") && ready[current]) {
      event.preventDefault();
      onPickSelect(ready[current]!.text, event.key === " ");
      return true;
    }
    if ((event.key === "ArrowDown" || event.key === "ArrowUp") && ready.length) {
      event.preventDefault();
      const next = (current + (event.key === "ArrowDown" ? 1 : ready.length - 1)) % ready.length;
      store.dictationBubble = { ...b, activeId: ready[next]!.id };
      onPickPreview(ready[next]!.text);
      return true;
    }
    return false;
  }

  const hooks: ComposerDictationHooks = {
    handleVoxtralDictationId,
    handleVoxtralDelta,
    handleVoxtralRealtimeFinal,
    handleVoxtralClip,
    handleVoxtralPcmFrame,
    handleVoxtralAuditDeltas,
    handleVoxtralStopReason,
    handleVoxtralError,
    handleDictationSources,
    picking: () => pick !== null,
  };

  return {
    hooks,
    ...hooks,
    handleDictationSources,
    handleVoxtralPickStop,
    closeSources,
    chooseDictationSource,
    stopDictationForSend,
    disposeUnionSession,
    startPickSession,
    closePicker,
    onPickPreview,
    onPickSelect,
    syncPickOptions,
    recomputePickFinal,
    openVoiceSettingsFromPicker,
    pickKeydown,
    /** The last realtime text written into the field. */
    writtenText: () => written,
    isTracking: () => tracking,
    pickActive: () => pick !== null,
  };
}

export type DictationGlue = ReturnType<typeof createDictationGlue>;
