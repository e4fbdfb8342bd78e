// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { dictationController, type ComposerDictationHooks, type DictationController } from "$lib/dictation";
import { lazyPart, loadPart } from "$lib/ui";
import { createDictationDoor, createFieldDictationDoor, installMainDictation, type DictationRuntime, type FieldDictationPart } from "./door";
import type { FieldIndicator } from "./fieldTargets";

const voiceKey = (type: "keydown" | "keyup") => {
  const e = new KeyboardEvent(type, { key: " ", code: "Space", ctrlKey: true, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e;
};

function fakeRuntime(calls: string[]) {
  const controller: DictationController = {
    available: true,
    start: (origin) => void calls.push(`start ${origin}`),
    stop: (reason) => void calls.push(`stop ${reason}`),
    isRecording: () => true,
    state: () => "transcribing",
    logEvent: (line) => void calls.push(`log ${line}`),
  };
  const field: FieldDictationPart = {
    install: () => () => {},
    onIndicator: () => () => {},
    isActive: () => false,
    keydown: () => {},
    keyup: () => {},
    pressKey: (el, code, at) => void calls.push(`press ${el?.id} ${code} ${at}`),
    releaseKey: (at, late) => (calls.push(`release ${at} ${late}`), true),
  };
  return {
    install: () => void calls.push("install"),
    createComposerDictation: () => controller,
    createFieldDictation: () => field,
  } as unknown as DictationRuntime;
}

const hooks = (errors: string[]): ComposerDictationHooks => ({
  handleVoxtralDictationId: () => {},
  handleVoxtralDelta: () => {},
  handleVoxtralRealtimeFinal: () => null,
  handleVoxtralClip: () => {},
  handleVoxtralPcmFrame: () => {},
  handleVoxtralAuditDeltas: () => {},
  handleVoxtralStopReason: () => {},
  handleVoxtralError: (message) => void errors.push(message),
});

describe("the dictation's door", () => {
  // Runs before the window's dictation is installed by the next test.
  it("says so when the dictation cannot load, and loads it again at the next press", async () => {
    let fail = true;
    const part = lazyPart("Dictée", () => (fail ? Promise.reject(new Error("chunk 404")) : Promise.resolve({})));
    const door = createDictationDoor(() => loadPart(part));
    const errors: string[] = [];
    door.attachComposer(hooks(errors));
    const changes = vi.fn();
    door.subscribe(changes);
    await door.start("button");
    expect(errors).toHaveLength(1);
    expect(errors[0]).toContain("Dictée : chargement impossible — chunk 404");
    expect([door.isRecording(), door.state()]).toEqual([false, "idle"]);
    expect(changes).toHaveBeenCalledTimes(2);
    fail = false;
    void door.start("button");
    expect(door.isRecording()).toBe(true);
    await expect(part.load()).resolves.toEqual({});

    const shown: FieldIndicator[] = [];
    const field = createFieldDictationDoor(() => loadPart(lazyPart("Dictée", () => Promise.reject(new Error("chunk 404")))));
    field.onIndicator((i) => shown.push(i));
    const off = field.install(window);
    const input = document.createElement("textarea");
    document.body.append(input);
    input.focus();
    voiceKey("keydown");
    await vi.waitFor(() => expect(shown.at(-1)).toEqual({ icon: "⚠", text: "Dictée : chargement impossible — chunk 404" }));
    off();
    input.remove();
  });

  it("hands the presses made while the dictation loads to it once it is there, in order and with their instants", async () => {
    const calls: string[] = [];
    let arrive!: (rt: DictationRuntime) => void;
    installMainDictation(() => new Promise((resolve) => (arrive = resolve)));
    let t = 100;
    const field = createFieldDictationDoor(undefined, () => t);
    const offField = field.install(window);
    const input = Object.assign(document.createElement("input"), { id: "box" });
    document.body.append(input);
    input.focus();

    const mic = dictationController();
    void mic.start("kbd_toggle");
    expect([mic.isRecording(), mic.state()]).toEqual([true, "warming"]);
    mic.logEvent("KEYUP after 420ms");
    mic.stop("kbd_ptt_release");
    expect(voiceKey("keydown").defaultPrevented).toBe(true);
    t = 550;
    expect(voiceKey("keyup").defaultPrevented).toBe(true);
    expect(calls).toEqual([]);

    arrive(fakeRuntime(calls));
    await vi.waitFor(() => expect(calls.length).toBeGreaterThan(5));
    expect(calls).toEqual(["install", "start kbd_toggle", "log KEYUP after 420ms", "stop kbd_ptt_release", "press box Space 100", "release 550 true"]);
    expect(mic.state()).toBe("transcribing");
    offField();
    input.remove();
  });
});
