import { describe, expect, it } from "vitest";
import type { SendOptions } from "$features/send-flow";
import { wireComposerEvents, WELCOME_VOICE_HINT, type ComposerEventStore, type WelcomeMic } from "./composerEvents";

function setup(send: (options?: SendOptions, store?: ComposerEventStore) => Promise<void>, mic?: WelcomeMic) {
  const target = new EventTarget();
  const store: ComposerEventStore = {
    convId: "c1",
    convTitle: "",
    convTitleSource: null,
    inputText: "",
    chatState: "idle",
    pendingUserChoice: null,
    pendingKeFixText: null,
    pendingAutoHandoffText: null,
    handoverValidationStatus: "idle",
    handoverSourceConvId: null,
    welcomeMissionPending: false,
  };
  const fired: string[] = [];
  const cards: string[] = [];
  const dictated: string[] = [];
  const off = wireComposerEvents({
    mic,
    postCard: (m) => void cards.push(m),
    setDictatedText: (t) => void dictated.push(t),
    store,
    tabId: () => "t1",
    isActive: () => true,
    focus: () => {},
    setField: (t) => (store.inputText = t),
    send: (options) => send(options, store),
    newConversation: () => {},
    markUserTurn: () => {},
    dispatch: (event) => void fired.push(event),
    target,
  });
  const missionSend = (text: string) => {
    const detail = { text, handled: false };
    target.dispatchEvent(new CustomEvent("zentrova:welcome-send", { detail }));
    return detail;
  };
  const voicePick = (fallbackText: string, sendAfterDictation: boolean) => {
    const detail = { fallbackText, sendAfterDictation, handled: false };
    target.dispatchEvent(new CustomEvent("zentrova:welcome-voice-pick", { detail }));
    return detail;
  };
  return { store, fired, off, missionSend, voicePick, cards, dictated };
}

describe("a welcome mission sent by the composer", () => {
  it("is pending while its turn runs and ends without an abort", async () => {
    let seenPending = false;
    let origin: string | undefined;
    let finish!: () => void;
    const { store, fired, missionSend } = setup((options, s) => {
      seenPending = s!.welcomeMissionPending;
      origin = options?.origin;
      options?.onUserAppended?.(1);
      return new Promise<void>((resolve) => (finish = resolve));
    });
    expect(missionSend("Propose-moi des idées").handled).toBe(true);
    expect(seenPending).toBe(true);
    expect(origin).toBe("welcome_mission");
    finish();
    await new Promise((r) => setTimeout(r, 0));
    expect(store.welcomeMissionPending).toBe(false);
    expect(fired).toEqual([]);
  });

  it("a send that never added the message aborts the mission", async () => {
    const { store, fired, missionSend } = setup(async () => {});
    missionSend("/checkout");
    await new Promise((r) => setTimeout(r, 0));
    expect(fired).toEqual(["zentrova:welcome-turn-aborted"]);
    expect(store.welcomeMissionPending).toBe(false);
  });
});

/** A microphone the test records into and stops. */
function fakeMic(recordingAlready = false) {
  let recording = recordingAlready;
  const subs = new Set<() => void>();
  const mic: WelcomeMic = {
    available: true,
    start: () => {
      recording = true;
      for (const cb of [...subs]) cb();
    },
    isRecording: () => recording,
    subscribe: (cb) => (subs.add(cb), () => subs.delete(cb)),
  };
  const stop = () => {
    recording = false;
    for (const cb of [...subs]) cb();
  };
  return { mic, stop };
}

describe("a welcome mission that asks for a dictation", () => {
  it("gives the fallback wish at once, then the dictated words when the microphone stops", () => {
    const { mic, stop } = fakeMic();
    const { store, voicePick, cards, dictated } = setup(async () => {}, mic);
    expect(voicePick("un brunch", false).handled).toBe(true);
    expect(cards).toEqual([WELCOME_VOICE_HINT]);
    expect(dictated).toEqual(["un brunch"]);
    store.inputText = "un pique-nique au lac";
    stop();
    expect(dictated).toEqual(["un brunch", "un pique-nique au lac"]);
  });

  it("sends the dictation as a mission turn, or the fallback when nothing was said", async () => {
    const sent: { text: string; origin?: string }[] = [];
    const { mic, stop } = fakeMic();
    const { store, voicePick } = setup(async (options, s) => void sent.push({ text: s!.inputText, origin: options?.origin }), mic);
    voicePick("Mets le titre du CV en bleu.", true);
    stop();
    expect(sent).toEqual([{ text: "Mets le titre du CV en bleu.", origin: "welcome_mission" }]);
    store.inputText = "";
    voicePick("Mets le titre du CV en bleu.", true);
    store.inputText = "Ajoute une photo";
    stop();
    expect(sent.at(-1)).toEqual({ text: "Ajoute une photo", origin: "welcome_mission" });
  });

  it("is left to others while the microphone already records", () => {
    const { mic } = fakeMic(true);
    const { voicePick, cards } = setup(async () => {}, mic);
    expect(voicePick("x", false).handled).toBe(false);
    expect(cards).toEqual([]);
  });
});
