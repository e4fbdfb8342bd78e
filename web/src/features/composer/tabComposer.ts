// The composer of one tab wired to its store: the field's controller with its mentions, slash
// menu and pickers, the composer's page events, the round button's press, the microphone's
// state as the button shows it and the dictation hooks that answer only in the shown tab.
import type { ComposerDictationHooks, DictationController, MicState } from "$lib/dictation";
import { createErrorMessage, createSystemCard, isBusyState } from "$features/chat";
import { roundHold } from "$features/agent-loop";
import { mentionController, type SendOptions } from "$features/send-flow";
import { slashMenuKeydown, updateSlashMenu, type Flavor, type SlashMenuDeps } from "$features/slash-commands";
import { flavor as currentFlavor } from "$lib/flavor";
import type { ChatStore } from "$features/chat-store";
import { createComposerController } from "./composerController";
import { wireComposerEvents } from "./composerEvents";
import type { PickerDeps, ReplayPicker } from "./composerPickers";
import type { ActionButton } from "./composerView";
import { dictationController } from "./dictationPort";
import { projectSkillCommands } from "./slashCommands";

export interface TabComposerHooks {
  store: ChatStore;
  tabId(): string;
  field(): HTMLTextAreaElement | undefined;
  isActive(): boolean;
  isPanel(): boolean;
  replay: ReplayPicker | null;
  sendMessage(options?: SendOptions): Promise<void>;
  stopGeneration(): unknown;
  liveApplySlashCommand?(text: string): boolean;
  newConversation(): void;
}

export function createTabComposer(h: TabComposerHooks) {
  const { store } = h;
  const card = (text: string, tone?: "mic") => (store.messages = [...store.messages, createSystemCard(text, tone ? { tone } : undefined)]);
  const busy = () => isBusyState(store.chatState) || store.sendInFlight;
  const markUserTurn = () => roundHold.markUserTurn(store.convId);
  const mentions = mentionController(store, h.field, () => store.projectPath, () => controller.autoResize());
  const slashDeps: SlashMenuDeps = {
    skillCommands: () => projectSkillCommands(store.projectPath),
    get flavor() {
      return currentFlavor() as Flavor;
    },
    setCaret(at) {
      const el = h.field();
      if (!el) return;
      queueMicrotask(() => {
        el.focus();
        el.setSelectionRange(at, at);
      });
    },
  };
  // The pickers' hands on the composer: the controller's keys and the picker rows below share them.
  const pickerDeps: PickerDeps = {
    store,
    replay: h.replay,
    tabId: h.tabId,
    setField: (t) => controller.setField(t),
    notice: (text) => card(text),
    field: h.field,
    currentProject: () => store.projectPath,
  };
  const controller = createComposerController({
    store,
    field: h.field,
    isActive: () => h.isActive() && !store.showApiKeyDialog,
    busy,
    send: () => h.sendMessage(),
    stop: () => void h.stopGeneration(),
    liveApply: (text) => busy() && !!h.liveApplySlashCommand?.(text),
    mentionKeydown: (event) => mentions.handleKeydown(event),
    slashKeydown: (event) => slashMenuKeydown(store, slashDeps, event),
    afterInput: () => {
      updateSlashMenu(store, slashDeps, h.field()?.selectionStart ?? undefined);
      void mentions.update();
    },
    pickers: pickerDeps,
    dictation: dictationController,
    markUserTurn,
    notice: (text) => card(text),
    appendError: (message, code) => (store.messages = [...store.messages, createErrorMessage(message, code ?? undefined)]),
    toggleHistory: () => {
      store.showHistory = !store.showHistory;
      if (!store.showHistory) h.field()?.focus();
    },
    foreignFocus: () => {
      const el = document.activeElement as HTMLElement | null;
      return !!el && el !== h.field() && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
    },
  });

  return {
    controller,
    mentions,
    slashDeps,
    pickerDeps,
    markUserTurn,

    /** The composer's page events for this tab; the returned function stops them. */
    wireEvents: (mic: DictationController) =>
      wireComposerEvents({
        store,
        tabId: h.tabId,
        isPanel: h.isPanel,
        isActive: h.isActive,
        focus: () => h.field()?.focus(),
        setField: (t) => controller.setField(t),
        send: (options) => h.sendMessage(options),
        newConversation: () => {
          h.newConversation();
          store.historyNav = null;
          store.seedComposerHistory();
        },
        markUserTurn,
        mic,
        postCard: (markdown) => card(markdown, "mic"),
        setDictatedText: (t) => (window as { zentrovaWelcome?: { setDictatedText(text: string): void } }).zentrovaWelcome?.setDictatedText(t),
      }),
  };
}

/** Each tab's dictation hooks answer only while the tab shows; the dictation's id always goes through. */
export function activeOnlyHooks(hooks: ComposerDictationHooks, isActive: () => boolean): ComposerDictationHooks {
  return {
    handleVoxtralDictationId: (id) => hooks.handleVoxtralDictationId(id),
    handleVoxtralDelta: (t) => void (isActive() && hooks.handleVoxtralDelta(t)),
    handleVoxtralRealtimeFinal: () => (isActive() ? hooks.handleVoxtralRealtimeFinal() : null),
    handleVoxtralClip: (c, at) => void (isActive() && hooks.handleVoxtralClip(c, at)),
    handleVoxtralPcmFrame: (f) => void (isActive() && hooks.handleVoxtralPcmFrame(f)),
    handleVoxtralAuditDeltas: (d) => void (isActive() && hooks.handleVoxtralAuditDeltas(d)),
    handleVoxtralStopReason: (r) => void (isActive() && hooks.handleVoxtralStopReason(r)),
    handleVoxtralError: (m, c) => void (isActive() && hooks.handleVoxtralError(m, c)),
    handleDictationSources: (v) => void (isActive() && hooks.handleDictationSources?.(v)),
    picking: () => isActive() && hooks.picking?.() === true,
  };
}

/** The arming state shows only once it lasted this long, so a quick start does not flicker. */
export const ARMING_SHOWN_MS = 80;

/** Follows the microphone's state for the button; the returned function stops. */
export function watchMicState(
  mic: Pick<DictationController, "state" | "isRecording" | "subscribe">,
  ui: { set(state: MicState, recording: boolean): void; arming(shown: boolean): void },
): () => void {
  let armTimer: ReturnType<typeof setTimeout> | null = null;
  let armingShown = false;
  const sync = () => {
    const state = mic.state();
    ui.set(state, mic.isRecording());
    if (state !== "arming" && state !== "warming") {
      if (armTimer) clearTimeout(armTimer);
      armTimer = null;
      armingShown = false;
      ui.arming(false);
    } else if (!armTimer && !armingShown) {
      armTimer = setTimeout(() => {
        armingShown = true;
        armTimer = null;
        ui.arming(true);
      }, ARMING_SHOWN_MS);
    }
  };
  sync();
  const off = mic.subscribe?.(sync) ?? (() => {});
  return () => {
    off();
    if (armTimer) clearTimeout(armTimer);
  };
}

/** What a press of the round button does in each of its forms. */
export function pressActionButton(
  button: ActionButton,
  p: { mic: Pick<DictationController, "start" | "stop" | "isRecording">; stop(): void; send(): void; hasContent: boolean },
): void {
  switch (button) {
    case "stop":
      return p.stop();
    case "listening":
    case "recovering":
      return p.mic.stop("button");
    case "finalizing":
      if (p.hasContent) p.send();
      return;
    case "send":
      return p.send();
    case "mic":
      if (p.mic.isRecording()) p.mic.stop("button");
      else void p.mic.start("button");
  }
}
