// The in-page events that reach a tab's composer: focus, new conversation, prepared sends,
// welcome flows, repair launches and side-by-side broadcasts. Each acts in its own tab only.
import type { SendOptions } from "$features/send-flow";

export interface ComposerEventStore {
  convId: string;
  convTitle: string;
  convTitleSource: string | null;
  inputText: string;
  chatState: string;
  pendingUserChoice: unknown;
  pendingKeFixText: string | null;
  pendingAutoHandoffText: string | null;
  handoverValidationStatus: string;
  handoverSourceConvId: string | null;
  welcomeMissionPending: boolean;
}

export interface ComposerEventDeps {
  store: ComposerEventStore;
  tabId: () => string;
  isActive: () => boolean;
  /** A side-by-side panel of this tab's group, when it is one. */
  isPanel?: () => boolean;
  focus: () => void;
  setField: (text: string) => void;
  send: (options?: SendOptions) => Promise<void>;
  newConversation: () => void;
  markUserTurn: () => void;
  /** Reminder for the next request (devis and plan sends). */
  setNextReminder?: (text: string | null) => void;
  dispatch?: (event: string, detail?: unknown) => void;
  target?: EventTarget;
  /** The microphone, for a welcome mission that asks for a dictation. */
  mic?: WelcomeMic;
  /** Shows a card in the conversation. */
  postCard?: (markdown: string) => void;
  /** The welcome journey's dictated text. */
  setDictatedText?: (text: string) => void;
}

export interface WelcomeMic {
  readonly available: boolean;
  start(origin: string): void | Promise<void>;
  isRecording(): boolean;
  subscribe?(cb: () => void): () => void;
}

export const WELCOME_VOICE_HINT = "🎙️ **Tu peux aussi parler.** Dicte ta réponse avec le bouton micro.";

const TITLE_SOURCES = new Set(["manual", "terminal", "auto", "seed", "llm"]);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** Installs the listeners; the answer removes every one of them. */
export function wireComposerEvents(deps: ComposerEventDeps): () => void {
  const { store } = deps;
  const target = deps.target ?? globalThis;
  const dispatch = deps.dispatch ?? ((event: string, detail?: unknown) => target.dispatchEvent(new CustomEvent(event, { detail })));
  const detailOf = (e: Event) => ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
  const active =
    (fn: (d: Record<string, unknown>, e: Event) => void) =>
    (e: Event): void => {
      if (deps.isActive()) fn(detailOf(e), e);
    };
  const claim = (d: Record<string, unknown>): boolean => {
    if (d.handled) return false;
    d.handled = true;
    return true;
  };

  async function sendPrepared(t: string, options?: SendOptions): Promise<void> {
    deps.setField(t);
    deps.focus();
    await deps.send(options);
  }

  /** A mission turn: pending while it runs; one that never started is aborted. */
  function sendMission(t: string): void {
    store.welcomeMissionPending = true;
    let appended = false;
    void sendPrepared(t, { origin: "welcome_mission", onUserAppended: () => (appended = true) }).finally(() => {
      store.welcomeMissionPending = false;
      if (!appended) dispatch("zentrova:welcome-turn-aborted");
    });
  }

  /** Runs once the microphone has recorded and stopped; at once when there is none to wait for. */
  function whenDictationEnds(mic: WelcomeMic, done: () => void): void {
    if (!mic.available || !mic.subscribe) return done();
    let recorded = mic.isRecording();
    const off = mic.subscribe(() => {
      if (mic.isRecording()) recorded = true;
      else if (recorded) {
        off();
        done();
      }
    });
  }

  function replayPendingKeFix(t: string): void {
    void deps.send({ syntheticText: t, origin: "synthetic:ke_fix_pending" }).finally(() => {
      if (store.pendingKeFixText === t) store.pendingKeFixText = null;
    });
  }

  function startHandoff(): void {
    const t = store.pendingAutoHandoffText;
    if (!t) return;
    store.pendingAutoHandoffText = null;
    // A target continuing a source writes its plan first; a conversation resumed elsewhere has no source to review it.
    if (store.handoverSourceConvId) store.handoverValidationStatus = "planning";
    void deps.send({ syntheticText: t, origin: "synthetic:auto_handoff" });
  }

  const handlers: Record<string, (e: Event) => void> = {
    "zentrova:focus-input": active(() => deps.focus()),
    "zentrova:new-conversation": active(() => {
      deps.newConversation();
      deps.focus();
    }),
    "zentrova:tcr-new-active": active(() => deps.newConversation()),
    "zentrova:tcr-send-active": active(() => void deps.send()),
    "zentrova:welcome-started": active(() => {
      store.pendingUserChoice = null;
      if (store.chatState === "awaiting_user") store.chatState = "idle";
    }),
    "zentrova:welcome-send": active((d) => {
      const t = text(d.text);
      if (!t.trim() || !claim(d)) return;
      sendMission(t);
    }),
    "zentrova:welcome-voice-pick": active((d) => {
      const mic = deps.mic;
      if (!mic || mic.isRecording() || !claim(d)) return;
      const fallback = text(d.fallbackText);
      const sendAfter = d.sendAfterDictation === true;
      const before = store.inputText;
      void mic.start("welcome_mission");
      deps.postCard?.(WELCOME_VOICE_HINT);
      if (!sendAfter) deps.setDictatedText?.(fallback);
      whenDictationEnds(mic, () => {
        const dictated = store.inputText.startsWith(before) ? store.inputText.slice(before.length).trim() : store.inputText.trim();
        if (!sendAfter) return deps.setDictatedText?.(dictated || fallback);
        const t = dictated || fallback;
        if (t) sendMission(t);
        else dispatch("zentrova:welcome-turn-aborted");
      });
    }),
    "zentrova:devis-send": active((d) => {
      const t = text(d.text);
      if (!t.trim() || !claim(d)) return;
      deps.setNextReminder?.(text(d.sys) || text(d.reminder) || null);
      void sendPrepared(t);
    }),
    "zentrova:plan-send": active((d) => {
      const t = text(d.text);
      if (!t.trim()) return;
      deps.setNextReminder?.(text(d.sys) || text(d.reminder) || null);
      void sendPrepared(t);
    }),
    "zentrova:ke-fix-launch-tab": (e) => {
      const d = detailOf(e);
      if (d.tabId !== deps.tabId() || !claim(d)) return;
      const t = text(d.text);
      if (t) replayPendingKeFix(t);
    },
    "zentrova:start-handoff-bootstrap": (e) => {
      if (detailOf(e).convId === store.convId) startHandoff();
    },
    "zentrova:conv-renamed": (e) => {
      const d = detailOf(e);
      if (d.convId !== store.convId) return;
      store.convTitle = text(d.title);
      store.convTitleSource = typeof d.source === "string" && TITLE_SOURCES.has(d.source) ? d.source : null;
    },
    "zentrova:vs-broadcast": (e) => {
      const d = detailOf(e);
      const targets = Array.isArray(d.targetTabIds) ? (d.targetTabIds as unknown[]) : null;
      if (targets ? !(deps.isPanel?.() && targets.includes(deps.tabId())) : false) return;
      const t = text(d.text);
      if (!t.trim()) return;
      deps.markUserTurn();
      void sendPrepared(t);
    },
  };
  for (const [name, handler] of Object.entries(handlers)) target.addEventListener(name, handler);
  // A repair text or a handoff already waiting when the view mounts goes once.
  if (store.pendingKeFixText) replayPendingKeFix(store.pendingKeFixText);
  startHandoff();
  return () => {
    for (const [name, handler] of Object.entries(handlers)) target.removeEventListener(name, handler);
  };
}
