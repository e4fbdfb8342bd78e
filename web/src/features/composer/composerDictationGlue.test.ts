import { describe, expect, it } from "vitest";
import type { DictationController, MicState } from "$lib/dictation";
import type { PickRow } from "$features/dictation";
import { createDictationGlue, type GlueStore } from "./composerDictationGlue";

function setup(text = "", caret = text.length, union = true) {
  const store: GlueStore = { inputText: text, dictationProvisional: null, dictationBubble: null };
  const field = {
    value: text,
    selectionStart: caret as number | null,
    selectionEnd: caret as number | null,
    focused: 0,
    focus() {
      this.focused++;
    },
    setSelectionRange(a: number, b: number) {
      this.selectionStart = a;
      this.selectionEnd = b;
    },
  };
  let recording = true;
  const stops: string[] = [];
  const log: string[] = [];
  const mic: DictationController = {
    available: true,
    start: () => {},
    stop: (r) => void (stops.push(r ?? ""), (recording = false)),
    isRecording: () => recording,
    state: (): MicState => "transcribing",
    logEvent: (l) => void log.push(l),
  };
  const errors: Array<[string, string | null]> = [];
  let pickChange: ((rows: PickRow[]) => void) | undefined;
  const pickCalls: string[] = [];
  const glue = createDictationGlue({
    store,
    field: () => field,
    dictation: () => mic,
    autoResize: () => {},
    appendError: (m, c) => void errors.push([m, c]),
    unionPolicy: () => union,
    createPickSession: (o) => {
      pickChange = o.onChange;
      return {
        setLivePreview: (t: string) => void pickCalls.push(`preview:${t}`),
        onBrutFinal: (t: string) => void pickCalls.push(`brut:${t}`),
        onClip: () => void pickCalls.push("clip"),
        pushLocalFrame: () => {},
        updateOptions: () => {},
        dispose: () => void pickCalls.push("dispose"),
      } as unknown as ReturnType<NonNullable<Parameters<typeof createDictationGlue>[0]["createPickSession"]>>;
    },
  });
  /** The user types at a position, as the field's input would. */
  const userTypes = (at: number, s: string) => {
    store.inputText = store.inputText.slice(0, at) + s + store.inputText.slice(at);
    field.value = store.inputText;
  };
  return { store, field, glue, stops, errors, log, userTypes, setRecording: (r: boolean) => (recording = r), rows: (r: PickRow[]) => pickChange?.(r), pickCalls };
}

const key = (k: string) => {
  const e = { key: k, defaultPrevented: false, preventDefault() {
    this.defaultPrevented = true;
  } };
  return e as unknown as KeyboardEvent;
};

describe("dictation into the composer", () => {
  it("rewrites the tracked range with the whole realtime text, from the caret at the first delta", () => {
    const t = setup("Note :  fin", 7);
    t.glue.handleVoxtralDictationId("d1");
    t.glue.handleVoxtralDelta("bonjour");
    t.glue.handleVoxtralDelta(" à tous");
    expect(t.store.inputText).toBe("Note : bonjour à tous fin");
    expect(t.store.dictationProvisional).toEqual({ start: 7, end: 21 });
    expect(t.field.selectionStart).toBe(21);
    expect(t.glue.handleVoxtralRealtimeFinal()).toEqual({ start: 7, end: 21, realtimeText: "bonjour à tous" });
  });

  it("stops tracking once the user edits inside the range", () => {
    const t = setup();
    t.glue.handleVoxtralDictationId("d1");
    t.glue.handleVoxtralDelta("bonjour");
    t.userTypes(3, "X");
    t.glue.handleVoxtralDelta(" encore");
    expect(t.store.inputText).toBe("bonXjour");
    expect([t.glue.isTracking(), t.store.dictationProvisional]).toEqual([false, null]);
    // The range handed on is the last one written: the pipeline finds it changed and leaves it.
    expect(t.glue.handleVoxtralRealtimeFinal()).toEqual({ start: 0, end: 7, realtimeText: "bonjour" });
  });

  it("inserts each delta at the caret without the union policy", () => {
    const t = setup("ab", 1, false);
    t.glue.handleVoxtralDictationId("d1");
    t.glue.handleVoxtralDelta("X");
    t.glue.handleVoxtralDelta("Y");
    expect(t.store.inputText).toBe("aXYb");
    expect(t.glue.handleVoxtralRealtimeFinal()).toEqual({ start: 1, end: 3, realtimeText: "XY" });
  });

  it("ignores realtime text after a send and after the final step began", () => {
    const t = setup();
    t.glue.handleVoxtralDictationId("d1");
    t.glue.handleVoxtralDelta("un");
    t.glue.stopDictationForSend();
    t.glue.handleVoxtralDelta(" deux");
    expect([t.store.inputText, t.stops]).toEqual(["un", ["composer_send"]]);
    t.glue.handleVoxtralDictationId("d2");
    t.store.inputText = "";
    t.glue.handleVoxtralDelta("trois");
    t.glue.handleVoxtralRealtimeFinal();
    t.glue.handleVoxtralDelta(" quatre");
    expect(t.store.inputText).toBe("trois");
  });

  it("appends a user-facing error with its code", () => {
    const t = setup();
    t.glue.handleVoxtralError("Erreur de dictée.", "voxtral_unknown");
    expect(t.errors).toEqual([["Erreur de dictée.", "voxtral_unknown"]]);
  });
});

describe("the pick session", () => {
  const row = (id: string, text: string, status: PickRow["status"] = "ok", extra: Partial<PickRow> = {}): PickRow => ({ id, label: id, family: "base", status, text, ms: null, ...extra });

  it("previews with the arrows, and Space inserts the choice with a trailing space", () => {
    const t = setup("Dit : ", 6);
    t.glue.startPickSession("d1");
    t.glue.handleVoxtralDelta("bonjour");
    expect(t.store.inputText).toBe("Dit : bonjour");
    t.setRecording(false);
    t.glue.handleVoxtralPickStop();
    t.rows([row("voxtral-raw", "bonjour"), row("voxtral-batch-raw", "", "error"), row("stt-union", "Bonjour"), row("final-llm", "Bonjour !")]);
    expect(t.pickCalls.slice(0, 2)).toEqual(["preview:bonjour", "brut:bonjour"]);
    // Arrow down from the default (final) row wraps to the first ready row.
    expect(t.glue.pickKeydown(key("ArrowDown"))).toBe(true);
    expect(t.store.inputText).toBe("Dit : bonjour");
    expect(t.glue.pickKeydown(key("ArrowUp"))).toBe(true);
    expect(t.store.inputText).toBe("Dit : Bonjour !");
    expect(t.glue.pickKeydown(key(" "))).toBe(true);
    expect([t.store.inputText, t.store.dictationBubble, t.field.focused]).toEqual(["Dit : Bonjour ! ", null, 1]);
    expect(t.pickCalls.at(-1)).toBe("dispose");
  });

  it("owns the dictation opened from the key: takes its id, and the end of the realtime stream is the pick's", () => {
    const t = setup("", 0);
    t.glue.startPickSession(null);
    expect(t.glue.hooks.picking?.()).toBe(true);
    t.glue.handleVoxtralDictationId("d7");
    expect(t.store.dictationBubble?.dictationId).toBe("d7");
    t.glue.handleVoxtralDelta("salut");
    expect(t.glue.handleVoxtralRealtimeFinal()).toBeNull();
    expect(t.pickCalls).toContain("brut:salut");
    t.glue.closePicker();
    expect(t.glue.hooks.picking?.()).toBe(false);
  });

  it("leaves the keys alone while recording, and Escape closes", () => {
    const t = setup();
    t.glue.startPickSession(null);
    expect(t.glue.pickKeydown(key("Escape"))).toBe(false);
    t.setRecording(false);
    expect(t.glue.pickKeydown(key("Escape"))).toBe(true);
    expect(t.store.dictationBubble).toBeNull();
  });
});

describe("the sources bubble after an ordinary dictation", () => {
  const view = (dictationId: string, applied?: { start: number; text: string } | null) => ({
    dictationId,
    rows: [{ id: "voxtral-raw", label: "Voxtral", family: "base", status: "ok", text: "bonjour", ms: null }],
    finalizing: false,
    sourcesTotalMs: 800,
    ...(applied !== undefined ? { applied } : {}),
  });

  it("shows, stays closed once closed, and swaps the applied text for a chosen one", () => {
    const t = setup("Dit : Bonjour.", 14);
    t.glue.handleDictationSources(view("d1"));
    t.glue.handleDictationSources(view("d1", { start: 6, text: "Bonjour." }));
    expect(t.store.dictationBubble).toMatchObject({ mode: "ephemeral", dictationId: "d1", applied: { start: 6, text: "Bonjour." } });
    t.glue.chooseDictationSource("bonjour");
    expect([t.store.inputText, t.store.dictationBubble]).toEqual(["Dit : bonjour", null]);
    t.glue.handleDictationSources(view("d1"));
    expect(t.store.dictationBubble).toBeNull();
    t.glue.handleDictationSources(view("d2", { start: 0, text: "autre" }));
    t.glue.chooseDictationSource("encore");
    expect(t.store.inputText).toBe("Dit : bonjour");
  });
});
