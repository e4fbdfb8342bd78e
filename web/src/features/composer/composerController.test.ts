import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFlavor } from "$lib/flavor";
import { createComposerController, type ComposerControllerDeps, type ControllerStore, type FieldLike } from "./composerController";
import type { DictationController } from "./dictationPort";
import type { MicState } from "./composerView";

function field(store: { inputText: string }): FieldLike {
  return {
    get value() {
      return store.inputText;
    },
    set value(v: string) {
      store.inputText = v;
    },
    selectionStart: 0,
    selectionEnd: 0,
    style: { height: "" },
    scrollHeight: 30,
    focus: () => {},
    setSelectionRange(a: number, b: number) {
      this.selectionStart = a;
      this.selectionEnd = b;
    },
  };
}

function fakeMic() {
  let recording = false;
  const log: string[] = [];
  const calls: string[] = [];
  const mic: DictationController = {
    available: true,
    start: (origin) => {
      calls.push(`start:${origin}`);
      recording = true;
    },
    stop: (reason) => {
      calls.push(`stop:${reason}`);
      recording = false;
    },
    isRecording: () => recording,
    state: (): MicState => "idle",
    logEvent: (line) => log.push(line),
  };
  return { mic, log, calls };
}

function setup(over: Partial<ControllerStore> = {}, busy = false, createPickSession?: ComposerControllerDeps["createPickSession"]) {
  const store: ControllerStore = {
    inputText: "",
    attachedImages: [],
    attachedDocs: [],
    queuedSends: [],
    queuedSendsPaused: false,
    chatState: busy ? "streaming" : "idle",
    sendInFlight: false,
    composerHistory: [],
    historyNav: null,
    slashSuggestions: [],
    slashQuery: "",
    slashRange: null,
    slashIndex: 0,
    pendingUserChoice: null,
    availableModels: [{ id: "claude-x" }, { id: "gpt-y" }],
    selectedModel: "gpt-y",
    codexEnabled: false,
    modelPickerOpen: false,
    modelPickerSuggestions: [],
    modelPickerIndex: 0,
    modelPickerQuery: "",
    openProjectPickerOpen: false,
    openProjectPickerSuggestions: [],
    openProjectPickerIndex: 0,
    openProjectPickerQuery: "",
    dictationProvisional: null,
    dictationBubble: null,
    ...over,
  };
  const el = field(store);
  const sent: string[] = [];
  const stops: number[] = [];
  const { mic, log, calls } = fakeMic();
  let clock = 1000;
  const deps: ComposerControllerDeps = {
    store,
    field: () => el,
    isActive: () => true,
    busy: () => store.chatState === "streaming" || store.chatState === "awaiting_user",
    send: () => void sent.push(store.inputText),
    stop: () => void stops.push(1),
    mentionKeydown: () => false,
    slashKeydown: () => "none",
    pickers: { store, replay: null, tabId: () => "tab-1", setField: () => {} },
    dictation: () => mic,
    markUserTurn: () => {},
    now: () => clock,
    ...(createPickSession ? { createPickSession } : {}),
  };
  const c = createComposerController(deps);
  const key = (k: string, extra: Partial<KeyboardEvent> = {}) => {
    const e = { key: k, code: extra.code ?? "", shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, repeat: false, isComposing: false, defaultPrevented: false, ...extra } as any;
    e.preventDefault = () => (e.defaultPrevented = true);
    return e as KeyboardEvent;
  };
  return { store, el, sent, stops, c, key, mic, log, calls, tick: (ms: number) => (clock += ms) };
}

describe("composer keys", () => {
  it("queues on Enter while streaming, and ArrowUp on the empty field brings the item back", () => {
    const t = setup({ inputText: "hello" }, true);
    t.c.handleKeydown(t.key("Enter"));
    expect(t.store.queuedSends.map((q) => q.text)).toEqual(["hello"]);
    expect(t.store.inputText).toBe("");
    expect(t.sent).toEqual([]);
    t.c.handleKeydown(t.key("ArrowUp"));
    expect([t.store.inputText, t.store.queuedSends.length]).toEqual(["hello", 0]);
  });

  it("walks the history back and forward, and gives the draft back past the newest entry", () => {
    const t = setup({ composerHistory: ["un", "deux"], inputText: "" });
    t.c.handleKeydown(t.key("ArrowUp"));
    expect(t.store.inputText).toBe("deux");
    t.el.selectionStart = t.el.selectionEnd = 0;
    t.c.handleKeydown(t.key("ArrowUp"));
    expect(t.store.inputText).toBe("un");
    t.c.handleKeydown(t.key("ArrowUp"));
    expect(t.store.inputText).toBe("un");
    t.c.handleKeydown(t.key("ArrowDown"));
    t.c.handleKeydown(t.key("ArrowDown"));
    expect([t.store.inputText, t.store.historyNav]).toEqual(["", null]);

    const d = setup({ composerHistory: ["ancien"], inputText: "" });
    d.c.handleKeydown(d.key("ArrowUp"));
    d.c.handleKeydown(d.key("ArrowDown"));
    expect(d.store.inputText).toBe("");
    // A field holding text starts no navigation.
    const typed = setup({ composerHistory: ["ancien"], inputText: "brouillon" });
    typed.c.handleKeydown(typed.key("ArrowUp"));
    expect(typed.store.inputText).toBe("brouillon");
  });

  it("sends on Enter when free, and Shift+Enter keeps the line break", () => {
    const t = setup({ inputText: "salut" });
    const shifted = t.key("Enter", { shiftKey: true });
    t.c.handleKeydown(shifted);
    expect([t.sent, shifted.defaultPrevented]).toEqual([[], false]);
    t.c.handleKeydown(t.key("Enter"));
    expect(t.sent).toEqual(["salut"]);
  });
});

describe("the Escape chain", () => {
  it("answers a pending question empty before stopping the turn", () => {
    const answers: unknown[] = [];
    const t = setup({ pendingUserChoice: { question: "?", options: ["a"], resolve: (a) => answers.push(a) } }, true);
    t.store.chatState = "awaiting_user";
    t.c.handleWindowKeydown(t.key("Escape"));
    expect(answers).toEqual([{ kind: "answered", answer: "" }]);
    expect(t.stops).toEqual([]);
    t.store.chatState = "streaming";
    t.c.handleWindowKeydown(t.key("Escape"));
    expect(t.stops).toEqual([1]);
  });

  it("stops dictation first, and leaves an Escape a foreground element took", () => {
    const t = setup({}, true);
    void t.mic.start("test");
    t.c.handleWindowKeydown(t.key("Escape"));
    expect([t.mic.isRecording(), t.stops]).toEqual([false, []]);
    t.c.handleWindowKeydown(t.key("Escape", { defaultPrevented: true }));
    expect(t.stops).toEqual([]);
  });
});

describe("push-to-talk on the voice key", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const press = (t: ReturnType<typeof setup>, ms: number) => {
    t.c.handleWindowKeydown(t.key(" ", { code: "Space", ctrlKey: true }));
    vi.advanceTimersByTime(ms);
    t.tick(ms);
    t.c.handleWindowKeyup(t.key(" ", { code: "Space", ctrlKey: true }));
  };

  it("toggles on short presses and stops on the release of a long one, logging each decision", () => {
    const t = setup();
    press(t, 120);
    expect(t.mic.isRecording()).toBe(true);
    press(t, 120);
    expect(t.mic.isRecording()).toBe(false);
    press(t, 600);
    expect(t.mic.isRecording()).toBe(false);
    expect(t.log).toEqual(["KEYUP after 120ms → stay recording (toggle 1)", "KEYUP after 120ms → stop() (toggle 2)", "KEYUP after 600ms → stop() (PTT release)"]);
    expect(t.calls.filter((c) => c.startsWith("start"))).toEqual(["start:kbd_toggle", "start:kbd_toggle"]);
  });

  it("opens a pick session on the pick key in the developer flavour only", () => {
    const pickKey = { code: "Space", ctrlKey: true, altKey: true };
    const pub = setup();
    pub.c.handleWindowKeydown(pub.key(" ", pickKey));
    expect([pub.calls, pub.store.dictationBubble]).toEqual([["start:kbd_toggle"], null]);

    setFlavor("developer");
    try {
      const sessions: unknown[] = [];
      const t = setup({}, false, (options) => {
        sessions.push(options.dictationId);
        return { dispose() {}, updateOptions() {} } as never;
      });
      t.c.handleWindowKeydown(t.key(" ", pickKey));
      expect(t.calls).toEqual(["start:kbd_pick"]);
      expect([sessions, t.store.dictationBubble?.mode]).toEqual([[null], "picking"]);
      // Held past the push-to-talk delay: the release stops the recording, the bubble stays for the choice.
      vi.advanceTimersByTime(600);
      t.tick(600);
      t.c.handleWindowKeyup(t.key(" ", pickKey));
      expect([t.mic.isRecording(), t.store.dictationBubble?.mode]).toEqual([false, "picking"]);
    } finally {
      setFlavor("public");
    }
  });

  it("swallows key repeats of the held key", () => {
    const t = setup();
    t.c.handleWindowKeydown(t.key(" ", { code: "Space", ctrlKey: true }));
    t.c.handleWindowKeydown(t.key(" ", { code: "Space", ctrlKey: true, repeat: true }));
    expect(t.calls).toEqual(["start:kbd_toggle"]);
  });
});

describe("command pickers", () => {
  it("opens the model picker with the typed query and closes it when the command goes", () => {
    const t = setup();
    t.store.inputText = "/model cl";
    t.c.onInput();
    expect([t.store.modelPickerOpen, t.store.modelPickerQuery, (t.store.modelPickerSuggestions as Array<{ id: string }>).map((m) => m.id)]).toEqual([true, "cl", ["claude-x"]]);
    const tab = t.key("Tab");
    t.c.handlePickerCapture(Object.assign(tab, { stopPropagation() {}, stopImmediatePropagation() {} }));
    expect(t.store.inputText).toBe("/model claude-x");
    t.store.inputText = "bonjour";
    t.c.onInput();
    expect(t.store.modelPickerOpen).toBe(false);
  });
});
