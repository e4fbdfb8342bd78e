// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFieldDictation, declareDictationTarget, stopDictationInto, FIELD_ERROR_MS, RECOVERING_TEXT, type FieldIndicator } from "./fieldDictation";
import type { VoiceControllerOptions } from "./voiceController";
import type { DictationSink } from "../dictation-door/dictationApplyPolicy";
import { applyDictationResult, DICTATED_TEXT_CAP, DICTATED_TEXT_CUT_NOTE } from "./dictationApply";

function rig() {
  let o!: VoiceControllerOptions;
  const ctl = { active: false, finalizing: false, stops: [] as string[], starts: 0 };
  const sessions: Array<{ sink: DictationSink; brut: string[]; disposed: boolean }> = [];
  const clock = { t: 0 };
  let mic = "warm";
  const micListeners = new Set<() => void>();
  const quota = { n: 0 };
  const fd = createFieldDictation({
    createController: (opts) => {
      o = opts;
      return {
        start: () => {
          ctl.active = true;
          ctl.starts++;
        },
        stop: (reason) => {
          ctl.stops.push(reason);
          ctl.active = false;
        },
        isActive: () => ctl.active,
        isFinalizing: () => ctl.finalizing,
      };
    },
    createSession: (_id, sink) => {
      const s = { sink, brut: [] as string[], disposed: false };
      sessions.push(s);
      return { onBrutFinal: (t) => s.brut.push(t), pushLocalFrame: () => {}, onClip: () => {}, onStallWindows: () => {}, dispose: () => void (s.disposed = true) };
    },
    reportError: (message) => `Dictée : ${message}`,
    refreshQuota: () => void quota.n++,
    micState: () => mic,
    onMicState: (cb) => (micListeners.add(cb), () => micListeners.delete(cb)),
    now: () => clock.t,
  });
  const uninstall = fd.install(window);
  const setMic = (s: string) => {
    mic = s;
    for (const l of micListeners) l();
  };
  return { fd, o: () => o, ctl, sessions, clock, setMic, quota, uninstall };
}

const key = (type: "keydown" | "keyup", o: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent(type, { key: " ", code: "Space", ctrlKey: true, bubbles: true, cancelable: true, ...o });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e;
};

/** A press held `ms`, with the clock moved on. */
function tap(r: ReturnType<typeof rig>, ms: number): void {
  key("keydown");
  r.clock.t += ms;
  vi.advanceTimersByTime(ms);
  key("keyup");
}

describe("dictation into any field", () => {
  let r: ReturnType<typeof rig>;
  let input: HTMLInputElement;
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<label>Nom <input type="text" id="nom" value="Projet "></label><div aria-label="Zone de saisie chat"><textarea></textarea></div>';
    input = document.getElementById("nom") as HTMLInputElement;
    input.focus();
    input.setSelectionRange(7, 7);
    r = rig();
  });
  afterEach(() => {
    r.uninstall();
    vi.useRealTimers();
  });

  it("dictates into a settings input: realtime text at the caret, then the final text replaces it", () => {
    tap(r, 200);
    expect(r.ctl.starts).toBe(1);
    expect(r.ctl.stops).toEqual([]);
    r.o().onDictationId?.("d1");
    r.o().onDelta("bonjour ");
    r.o().onDelta("monde");
    expect(input.value).toBe("Projet bonjour monde");
    expect(input.classList.contains("dictation-target")).toBe(true);
    tap(r, 200);
    expect(r.ctl.stops).toEqual(["kbd_toggle"]);
    r.o().onStop?.();
    const s = r.sessions[0]!;
    expect(s.brut).toEqual(["bonjour monde"]);
    expect(s.sink.takeRange()).toEqual({ start: 7, end: 20, realtimeText: "bonjour monde" });
    expect(s.sink.replaceRange(7, 20, "Bonjour, monde.")).toBe(true);
    expect(input.value).toBe("Projet Bonjour, monde.");
    s.sink.onOutcome?.({} as never, { kind: "patched", start: 7, end: 22, text: "Bonjour, monde.", highlight: [] }, null);
    expect(r.quota.n).toBe(1);
    // The edit the final text made is not the user's: nothing was aborted.
    expect(s.disposed).toBe(false);
  });

  it("a long press is push-to-talk: it stops at the release", () => {
    key("keydown");
    key("keydown", { repeat: true });
    r.clock.t += 1_000;
    vi.advanceTimersByTime(1_000);
    key("keyup");
    expect(r.ctl.starts).toBe(1);
    expect(r.ctl.stops).toEqual(["kbd_ptt_release"]);
  });

  it("an edit by the user during the dictation aborts it and nothing replaces the text", () => {
    tap(r, 200);
    r.o().onDictationId?.("d1");
    r.o().onDelta("un essai");
    input.value = "Projet un essai corrigé";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    expect(r.ctl.stops).toEqual(["field_changed"]);
    expect(r.sessions[0]!.disposed).toBe(true);
    r.o().onStop?.();
    expect(r.sessions[0]!.sink.takeRange()).toBeNull();
    expect(r.sessions[0]!.sink.replaceRange(7, 15, "Un essai.")).toBe(false);
    expect(input.value).toBe("Projet un essai corrigé");
  });

  it("leaves the composer's field and keys without a field alone", () => {
    (document.querySelector("textarea") as HTMLTextAreaElement).focus();
    expect(key("keydown").defaultPrevented).toBe(false);
    (document.activeElement as HTMLElement).blur();
    expect(key("keydown").defaultPrevented).toBe(false);
    expect(r.ctl.starts).toBe(0);
  });

  it("dictates into a declared dialog box when no field has the focus, and stops when its dialog sends", () => {
    const box = document.createElement("textarea");
    box.value = "Le bouton ";
    document.body.append(box);
    const release = declareDictationTarget(box);
    (document.activeElement as HTMLElement).blur();
    tap(r, 200);
    expect(document.activeElement).toBe(box);
    r.o().onDictationId?.("d1");
    r.o().onDelta("ne répond pas");
    expect(box.value).toBe("Le bouton ne répond pas");
    stopDictationInto(input);
    expect(r.ctl.stops).toEqual([]);
    stopDictationInto(box);
    expect(r.ctl.stops).toEqual(["report_sent"]);
    release();
    r.o().onStop?.();
    (document.activeElement as HTMLElement).blur();
    expect(key("keydown").defaultPrevented).toBe(false);
  });

  it("a dictation cut at the cap says so in the field's error line", () => {
    const seen: FieldIndicator[] = [];
    r.fd.onIndicator((i) => seen.push(i));
    tap(r, 200);
    r.o().onDictationId?.("d-cap");
    r.o().onDelta("x");
    tap(r, 200);
    r.o().onStop?.();
    const s = r.sessions[0]!;
    applyDictationResult("d-cap", s.sink, { text: "mot ".repeat(DICTATED_TEXT_CAP / 2) } as never);
    expect(input.value.length).toBeLessThanOrEqual("Projet ".length + DICTATED_TEXT_CAP);
    expect(seen.at(-1)).toEqual({ icon: "⚠", text: DICTATED_TEXT_CUT_NOTE });
  });

  it("puts live text in cleaned and capped: controls and direction marks dropped, nothing past 64 KB, the cut said once", () => {
    const box = document.createElement("textarea");
    box.value = "Note : ";
    document.body.append(box);
    box.focus();
    box.setSelectionRange(7, 7);
    const seen: FieldIndicator[] = [];
    r.fd.onIndicator((i) => seen.push(i));
    tap(r, 200);
    r.o().onDictationId?.("d-live");
    const megabyte = "mot ".repeat(1024 * 1024 / 4);
    const deltas = ["Bon\u202ejour\x07 ", "le\u2066 \x1b[31mmonde\r", "\n\u2069deux\tfin ", "\u202d\u202c\x00", ...megabyte.match(/[\s\S]{1,16384}/g)!, " après"];
    for (const d of deltas) r.o().onDelta(d);
    const dictated = box.value.slice(7);
    expect(dictated.startsWith("Bonjour le [31mmonde\ndeux\tfin mot mot")).toBe(true);
    expect(dictated).toHaveLength(DICTATED_TEXT_CAP);
    expect(dictated).not.toMatch(/[\x00-\x08\x0b-\x1f\u202a-\u202e\u2066-\u2069]/);
    expect(dictated).not.toContain("après");
    expect(seen.filter((i) => i?.text === DICTATED_TEXT_CUT_NOTE)).toHaveLength(1);
    tap(r, 200);
    r.o().onStop?.();
    const s = r.sessions[0]!;
    expect(s.brut).toEqual([dictated]);
    expect(s.sink.takeRange()).toEqual({ start: 7, end: 7 + DICTATED_TEXT_CAP, realtimeText: dictated });
    box.remove();
  });

  it("puts plain live text in as it comes, and a new dictation has the whole cap again", () => {
    const seen: FieldIndicator[] = [];
    r.fd.onIndicator((i) => seen.push(i));
    tap(r, 200);
    r.o().onDictationId?.("d-a");
    r.o().onDelta("x".repeat(DICTATED_TEXT_CAP));
    r.o().onDictationId?.("d-b");
    r.o().onDelta("Été : 1\t2 عربي");
    expect(input.value).toBe("Projet " + "x".repeat(DICTATED_TEXT_CAP) + "Été : 1\t2 عربي");
    expect(seen.some((i) => i?.text === DICTATED_TEXT_CUT_NOTE)).toBe(false);
  });

  it("starts nothing while the microphone is busy elsewhere", () => {
    r.setMic("transcribing");
    tap(r, 200);
    expect(r.ctl.starts).toBe(0);
  });

  it("shows an error for 4 s, and the recovery while the microphone recovers", () => {
    const seen: FieldIndicator[] = [];
    r.fd.onIndicator((i) => seen.push(i));
    r.o().onError?.("socket fermé", "voxtral_ws_error");
    expect(seen.at(-1)).toEqual({ icon: "⚠", text: "Dictée : socket fermé" });
    vi.advanceTimersByTime(FIELD_ERROR_MS - 1);
    expect(seen.at(-1)?.icon).toBe("⚠");
    vi.advanceTimersByTime(1);
    expect(seen.at(-1)).toBeNull();
    r.setMic("recovering");
    expect(seen.at(-1)).toEqual({ icon: "↻", text: RECOVERING_TEXT });
  });
});
