// The behaviour behind the composer: the field's keys, history and queue recall, the window's
// keys (the Escape chain, push-to-talk on the voice key) and the tab's in-page events.
import { keybindings } from "$lib/keybindings";
import { openNewChatWindowFromKey } from "$lib/multiWindow";
import type { SlashKeyResult } from "$features/slash-commands";
import { FIELD_MIN_PX, fitField } from "./composerView";
import type { PendingUserChoice } from "$features/chat-store";
import { queueComposerSend, recallLastQueuedSend, type QueueStore } from "./queuedSends";
import { activePicker, pickerKeydown, syncPickersWithText, type PickerDeps, type PickerStore } from "./composerPickers";
import type { DictationController } from "./dictationPort";
import { composerEditHistory, decidePushToTalk, giveDictationKeyBack, PTT_HOLD_MS } from "$features/dictation-door";
import { createDictationGlue, type DictationGlueDeps, type GlueStore } from "./composerDictationGlue";

const PICKER_KEYS = new Set(["ArrowDown", "ArrowUp", "Escape", "Enter", "Tab"]);

export interface ChoiceOption {
  label: string;
  description?: string;
}

export interface ControllerStore extends QueueStore, PickerStore, GlueStore {
  composerHistory: string[];
  historyNav: unknown;
  slashSuggestions: readonly unknown[];
  slashQuery: string;
  slashRange: unknown;
  slashIndex: number;
  pendingUserChoice: PendingUserChoice | null;
  /** The approval bar answers its own keys. */
  pendingApproval?: unknown;
}

export interface FieldLike {
  value: string;
  selectionStart: number | null;
  selectionEnd: number | null;
  style: { height: string };
  scrollHeight: number;
  offsetHeight?: number;
  clientHeight?: number;
  focus(): void;
  setSelectionRange(start: number, end: number): void;
}

export interface ComposerControllerDeps {
  store: ControllerStore;
  field: () => FieldLike | undefined;
  /** The tab shows now, and no dialog owns the keyboard. */
  isActive: () => boolean;
  busy: () => boolean;
  send: () => Promise<void> | void;
  stop: () => void;
  liveApply?: (text: string) => boolean;
  mentionKeydown: (event: KeyboardEvent) => boolean;
  slashKeydown: (event: KeyboardEvent) => SlashKeyResult;
  afterInput?: () => void;
  pickers: PickerDeps;
  dictation: () => DictationController;
  markUserTurn: () => void;
  toggleHistory?: () => void;
  /** A text field other than the composer's, or a modal, has the keyboard. */
  foreignFocus?: () => boolean;
  now?: () => number;
  /** A user-facing dictation error, appended to the conversation with its code. */
  appendError?: (message: string, code: string | null) => void;
  unionPolicy?: () => boolean;
  openVoiceSettings?: () => void;
  notice?: (text: string) => void;
  createPickSession?: DictationGlueDeps["createPickSession"];
}

type HistoryNav = { index: number; draft: string };

/** The pending question's options that can be shown: objects with a non-empty label. */
export function choiceOptions(choice: PendingUserChoice | null): ChoiceOption[] {
  return (choice?.options ?? [])
    .map((o) => (typeof o === "string" ? { label: o } : (o as ChoiceOption)))
    .filter((o): o is ChoiceOption => !!o && typeof o.label === "string" && o.label.trim() !== "");
}

export function answerUserChoice(store: { pendingUserChoice: PendingUserChoice | null }, answer: string): void {
  const choice = store.pendingUserChoice;
  if (!choice) return;
  store.pendingUserChoice = null;
  choice.resolve?.({ kind: "answered", answer });
}

export function createComposerController(deps: ComposerControllerDeps) {
  const { store } = deps;
  const now = deps.now ?? (() => Date.now());

  function autoResize(): void {
    const el = deps.field();
    if (!el) return;
    fitField(el);
  }

  function setField(text: string): void {
    store.inputText = text;
    const el = deps.field();
    if (!el) return;
    el.value = text;
    el.focus();
    try {
      el.setSelectionRange(text.length, text.length);
    } catch {
      /* a detached field */
    }
    autoResize();
  }

  const caretOnFirstLine = (el: FieldLike) => !el.value.slice(0, el.selectionStart ?? 0).includes("\n");
  const caretOnLastLine = (el: FieldLike) => !el.value.slice(el.selectionEnd ?? el.value.length).includes("\n");
  const hasContent = () => store.inputText.trim() !== "" || store.attachedImages.length > 0;

  const dictation = createDictationGlue({
    store,
    field: deps.field,
    dictation: deps.dictation,
    autoResize: () => autoResize(),
    appendError: deps.appendError ?? ((message, code) => console.warn("[dictation]", code ?? "", message)),
    ...(deps.unionPolicy ? { unionPolicy: deps.unionPolicy } : {}),
    ...(deps.openVoiceSettings ? { openSettings: deps.openVoiceSettings } : {}),
    replaceRange: (start, end, text) => editHistory()?.replaceRange(start, end, text) ?? false,
    ...(deps.notice ? { notice: deps.notice } : {}),
    ...(deps.createPickSession ? { createPickSession: deps.createPickSession } : {}),
  });

  function submit(): void {
    if (deps.liveApply?.(store.inputText)) return autoResize();
    if (deps.busy()) {
      if (!hasContent()) return;
      dictation.stopDictationForSend();
      if (queueComposerSend(store)) {
        const el = deps.field();
        if (el) el.style.height = `${FIELD_MIN_PX}px`;
      }
      return;
    }
    dictation.stopDictationForSend();
    deps.markUserTurn();
    store.historyNav = null;
    void Promise.resolve(deps.send()).then(autoResize);
  }

  function historyBack(): boolean {
    const history = store.composerHistory;
    if (!history.length) return false;
    const nav = store.historyNav as HistoryNav | null;
    if (!nav) {
      store.historyNav = { index: history.length - 1, draft: store.inputText };
    } else {
      if (nav.index <= 0) return true;
      store.historyNav = { ...nav, index: nav.index - 1 };
    }
    setField(history[(store.historyNav as HistoryNav).index]!);
    return true;
  }

  function historyForward(): void {
    const nav = store.historyNav as HistoryNav;
    if (nav.index + 1 < store.composerHistory.length) {
      store.historyNav = { ...nav, index: nav.index + 1 };
      setField(store.composerHistory[nav.index + 1]!);
    } else {
      store.historyNav = null;
      setField(nav.draft);
    }
  }

  /** The text field's keys; the first rule that applies ends the handling. */
  const editHistory = () => {
    const field = deps.field();
    return typeof HTMLTextAreaElement !== "undefined" && field instanceof HTMLTextAreaElement ? composerEditHistory(field) : null;
  };

  function handleKeydown(event: KeyboardEvent): void {
    if (event.isComposing) return;
    // An undo of a dictation patch takes the key before anything else.
    if (undoPostprocessIfApplicable(event)) return;
    if (deps.mentionKeydown(event)) return;
    // The window's capture handler owns these keys while a picker shows.
    if (PICKER_KEYS.has(event.key) && activePicker({ ...deps.pickers, store })) return;
    if (dictation.pickKeydown(event)) return;
    const slash = deps.slashKeydown(event);
    if (slash !== "none") {
      event.preventDefault();
      if (slash === "accepted-enter") submit();
      return;
    }
    const plain = !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      submit();
      return;
    }
    const el = deps.field();
    if (!el || !plain) return;
    if (event.key === "ArrowUp") {
      if (store.queuedSends.length && store.inputText === "") {
        event.preventDefault();
        recallLastQueuedSend(store);
        setField(store.inputText);
        return;
      }
      if ((store.historyNav && caretOnFirstLine(el)) || store.inputText === "") {
        if (historyBack()) event.preventDefault();
      }
      return;
    }
    if (event.key === "ArrowDown" && store.historyNav && caretOnLastLine(el)) {
      event.preventDefault();
      historyForward();
    }
  }

  /** After every input: size, the pickers of a typed command, the caller's menus. */
  function onInput(): void {
    recordComposerEditForUndo();
    autoResize();
    deps.afterInput?.();
    syncPickersWithText({ ...deps.pickers, store, setField });
  }

  /** The window's capture handler: the open picker takes its keys before anyone else. */
  function handlePickerCapture(event: KeyboardEvent): void {
    if (!deps.isActive() || event.isComposing) return;
    if (pickerKeydown({ ...deps.pickers, store, setField }, event)) {
      event.preventDefault();
      event.stopPropagation();
      event.stopImmediatePropagation?.();
    }
  }

  // Push-to-talk on the voice key, or on the pick key (developer flavour), which opens a pick session.
  let ptt: { code: string; at: number; wasRecording: boolean; timer: ReturnType<typeof setTimeout> | null; pick: boolean } | null = null;

  function handleWindowKeydown(event: KeyboardEvent): void {
    if (!deps.isActive()) return;
    const mic = deps.dictation();
    if (event.key === "Escape") {
      if (mic.isRecording()) {
        event.preventDefault();
        return mic.stop("escape");
      }
      if (event.defaultPrevented || (event as { zvOwned?: boolean }).zvOwned || store.pendingApproval) return;
      if (store.pendingUserChoice) {
        event.preventDefault();
        return answerUserChoice(store, "");
      }
      if (deps.busy()) {
        event.preventDefault();
        deps.stop();
      }
      return;
    }
    if (ptt && event.code === ptt.code && event.repeat) return void event.preventDefault();
    if (keybindings.matches(event, "focusInput")) {
      event.preventDefault();
      return void deps.field()?.focus();
    }
    if (keybindings.matches(event, "newChatWindow")) {
      event.preventDefault();
      return void openNewChatWindowFromKey();
    }
    if (keybindings.matches(event, "openHistoryModal") && deps.toggleHistory) {
      event.preventDefault();
      return deps.toggleHistory();
    }
    // The pick chord also holds the voice key's chord: it is asked first.
    const pick = keybindings.matches(event, "voiceTogglePick");
    if ((pick || keybindings.matches(event, "voiceToggle")) && mic.available) {
      if (event.repeat || deps.foreignFocus?.() || event.defaultPrevented || giveDictationKeyBack(event)) return;
      event.preventDefault();
      const wasRecording = mic.isRecording();
      if (ptt?.timer) clearTimeout(ptt.timer);
      ptt = { code: event.code, at: now(), wasRecording, timer: null, pick: pick && !wasRecording };
      const press = ptt;
      if (!wasRecording) {
        dictation.disposeUnionSession();
        if (press.pick) dictation.startPickSession(null);
        void mic.start(press.pick ? "kbd_pick" : "kbd_toggle");
      }
      press.timer = setTimeout(() => (press.timer = null), PTT_HOLD_MS);
    }
  }

  function handleWindowKeyup(event: KeyboardEvent): void {
    if (!ptt || event.code !== ptt.code) return;
    const press = ptt;
    ptt = null;
    const mic = deps.dictation();
    const held = now() - press.at;
    const decision = decidePushToTalk(held, press.timer !== null, press.wasRecording);
    if (press.timer) clearTimeout(press.timer);
    if (!mic.isRecording()) return;
    if (decision.action === "stay") return mic.logEvent(`KEYUP after ${held}ms → stay recording (${decision.reason})`);
    mic.logEvent(`KEYUP after ${held}ms → stop() (${decision.reason})`);
    mic.stop(decision.reason === "toggle 2" ? "kbd_toggle" : "kbd_ptt_release");
  }

  // The post-processing undo over the composer's history of dictation patches.
  const undoPostprocessIfApplicable = (event: KeyboardEvent): boolean => editHistory()?.handleUndo(event) ?? false;
  const prepareComposerEditForUndo = (): void => editHistory()?.prepareUserEdit();
  const recordComposerEditForUndo = (): void => editHistory()?.recordUserEdit();
  const resetPostprocessUndo = (): void => editHistory()?.reset();
  const sealPostprocessUndo = (): void => editHistory()?.seal();

  return {
    handleKeydown,
    onInput,
    autoResize,
    setField,
    submit,
    handlePickerCapture,
    handleWindowKeydown,
    handleWindowKeyup,
    dictationHooks: dictation.hooks,
    handleVoxtralDelta: dictation.handleVoxtralDelta,
    handleVoxtralDictationId: dictation.handleVoxtralDictationId,
    handleVoxtralRealtimeFinal: dictation.handleVoxtralRealtimeFinal,
    handleVoxtralClip: dictation.handleVoxtralClip,
    handleVoxtralPcmFrame: dictation.handleVoxtralPcmFrame,
    handleVoxtralAuditDeltas: dictation.handleVoxtralAuditDeltas,
    handleVoxtralStopReason: dictation.handleVoxtralStopReason,
    handleVoxtralError: dictation.handleVoxtralError,
    handleVoxtralPickStop: dictation.handleVoxtralPickStop,
    closeSources: dictation.closeSources,
    chooseDictationSource: dictation.chooseDictationSource,
    stopDictationForSend: dictation.stopDictationForSend,
    disposeUnionSession: dictation.disposeUnionSession,
    startPickSession: dictation.startPickSession,
    recomputePickFinal: dictation.recomputePickFinal,
    closePicker: dictation.closePicker,
    onPickPreview: dictation.onPickPreview,
    onPickSelect: dictation.onPickSelect,
    syncPickOptions: dictation.syncPickOptions,
    openVoiceSettingsFromPicker: dictation.openVoiceSettingsFromPicker,
    undoPostprocessIfApplicable,
    prepareComposerEditForUndo,
    recordComposerEditForUndo,
    resetPostprocessUndo,
    sealPostprocessUndo,
  };
}

export type ComposerController = ReturnType<typeof createComposerController>;

