// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeStoreService, installFakeShell, type FakeShell, type FakeStoreService } from "$lib/testing/fakeShell";
import { initSettings, resetSettingsForTests, settings } from "$lib/settings";
import {
  decidePushToTalk,
  getDictationBiasingEnabled,
  getDictationCleanupContext,
  getDictationFastEnabled,
  getDictationGlossaryTerms,
  getDictationLlmMinAudioMs,
  getDictationMinDoneVoies,
  getDictationMinWaitMs,
  getDictationMode,
  getDictationRequiredSttVoies,
  getDictationWindowActions,
  exitActionsFor,
  parseBiasTerms,
  persistDictationMinDoneVoies,
  persistDictationMinWaitMs,
  persistDictationRequiredSttVoies,
  resolveFinalModel,
  serializeBiasTerms,
  setDictationMinWaitMs,
  setDictationMode,
  setDictationWindowMode,
} from "./dictationSettings";

let shell: FakeShell;
let store: FakeStoreService;

beforeEach(async () => {
  resetSettingsForTests();
  store = fakeStoreService();
  shell = installFakeShell(store.handlers);
  await initSettings();
});
afterEach(() => shell.uninstall());

const stored = (key: string) => store.files.get("settings.json")?.get(key);

describe("stored values", () => {
  it.each([
    [{}, { wait: 0, audio: 500, done: 1, required: [], bias: true, fast: false }],
    [{ "zentrova.dictation.fastEnabled": "true" }, { wait: 500, audio: 500, done: 1, required: [], bias: true, fast: true }],
    [
      {
        "zentrova.dictation.minWaitMs": "-3",
        "zentrova.dictation.llmMinAudioMs": "abc",
        "zentrova.dictation.minDoneVoies": "0",
        "zentrova.dictation.requiredSttVoies": "batch, nope,batch,realtime",
        "zentrova.dictationPick.biasingEnabled": "false",
        "zentrova.dictation.fastEnabled": "oui",
      },
      { wait: 0, audio: 500, done: 1, required: ["realtime", "batch"], bias: false, fast: false },
    ],
    [
      { "zentrova.dictation.minWaitMs": "250", "zentrova.dictation.llmMinAudioMs": "0", "zentrova.dictation.minDoneVoies": "3" },
      { wait: 250, audio: 0, done: 3, required: [], bias: true, fast: false },
    ],
  ])("%o reads as %o", (values, want) => {
    for (const [k, v] of Object.entries(values)) settings.setItem(k, v);
    expect({
      wait: getDictationMinWaitMs(),
      audio: getDictationLlmMinAudioMs(),
      done: getDictationMinDoneVoies(),
      required: getDictationRequiredSttVoies(),
      bias: getDictationBiasingEnabled(),
      fast: getDictationFastEnabled(),
    }).toEqual(want);
  });

  it("defaults the texts and the final model", () => {
    expect(getDictationGlossaryTerms()).toEqual(["Zentrova", "Zentrova Mobile", "K.Elvra", "K.Elvra Mobile"]);
    expect(getDictationCleanupContext()).toBe("Corriger uniquement les erreurs manifestes de dictée. Ne pas reformuler.");
    expect([resolveFinalModel(null), resolveFinalModel("  "), resolveFinalModel(" mistral-large ")]).toEqual(["mistral-small-latest", "mistral-small-latest", "mistral-large"]);
  });

  it("keeps the first 100 of 150 distinct terms, without repeats", () => {
    const terms = Array.from({ length: 150 }, (_, i) => `terme${i}`);
    expect(parseBiasTerms(terms.join(";"))).toEqual(terms.slice(0, 100));
    expect(serializeBiasTerms(["A", " B ", "A", ""])).toBe("A, B");
    expect(parseBiasTerms("Velmora\nK.Elvra, Velmora ; ")).toEqual(["Velmora", "K.Elvra"]);
  });

  it("persists rounded and clamped values to the file before returning", async () => {
    await persistDictationMinWaitMs(-5);
    await persistDictationMinDoneVoies(0.2);
    await persistDictationRequiredSttVoies(["batch", "inconnue", "realtime", "batch"]);
    expect([stored("zentrova.dictation.minWaitMs"), stored("zentrova.dictation.minDoneVoies"), stored("zentrova.dictation.requiredSttVoies")]).toEqual([
      "0",
      "1",
      "realtime,batch",
    ]);
    expect(settings.getItem("zentrova.dictation.minWaitMs")).toBe("0");
    setDictationMinWaitMs(312.6);
    expect(settings.getItem("zentrova.dictation.minWaitMs")).toBe("313");
  });
});

describe("mode, window and exit actions", () => {
  it.each(["local", "quality", "economy"] as const)("mode %s reads back", (mode) => {
    setDictationMode(mode);
    expect(getDictationMode()).toBe(mode);
    expect(settings.getItem("zentrova.sttEngine")).toBe(mode === "local" ? "local" : "voxtral");
  });

  it.each([
    [null, { base: { copy: true, paste: false, enter: false }, shift: { copy: false, paste: false, enter: false } }],
    ["{oops", { base: { copy: true, paste: false, enter: false }, shift: { copy: false, paste: false, enter: false } }],
    ['{"paste":true}', { base: { copy: false, paste: true, enter: false }, shift: { copy: false, paste: false, enter: false } }],
    ['{"base":{"enter":true},"shift":{"copy":true}}', { base: { copy: false, paste: false, enter: true }, shift: { copy: true, paste: false, enter: false } }],
  ])("exit actions %s", (text, want) => {
    if (text !== null) settings.setItem("zentrova.dictationWindowActions", text);
    expect(getDictationWindowActions()).toEqual(want);
    expect(exitActionsFor(getDictationWindowActions(), true)).toEqual(want.shift);
  });

  it("the window mode setter stores the switch", async () => {
    await setDictationWindowMode(true);
    expect(settings.getItem("zentrova.dictationWindowMode")).toBe("true");
  });
});

describe("push-to-talk", () => {
  it.each([
    [200, true, false, { action: "stay", reason: "toggle 1" }],
    [200, true, true, { action: "stop", reason: "toggle 2" }],
    [299, false, true, { action: "stop", reason: "toggle 2" }],
    [800, false, false, { action: "stop", reason: "PTT release" }],
    [800, false, true, { action: "stop", reason: "PTT release" }],
  ])("held %i ms (timer %s, running %s)", (held, timer, running, want) => {
    expect(decidePushToTalk(held, timer, running)).toEqual(want);
  });

  it("follows the real timer", () => {
    vi.useFakeTimers();
    let timer = true;
    setTimeout(() => (timer = false), 300);
    vi.advanceTimersByTime(200);
    expect(decidePushToTalk(200, timer, false).reason).toBe("toggle 1");
    vi.advanceTimersByTime(600);
    expect(decidePushToTalk(800, timer, true).reason).toBe("PTT release");
    vi.useRealTimers();
  });
});
