// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { reasoningLevelOf, setReasoningLevel } from "$features/chat";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import { setDictationController, type DictationController } from "$features/composer/dictationPort";
import StatusLine from "./StatusLine.svelte";
import { statuslineParts } from "./lazyParts";
import {
  codexSegments,
  codexUnavailableText,
  micButtonView,
  sliderIndexAt,
  sliderKeyIndex,
  statusMicState,
  submenuPosition,
  thinkingLevels,
  thinkingScale,
  usesCodexGauge,
} from "./widgets";

describe("statusline widgets", () => {
  it.each([
    // used, elapsed, window seconds → tooltip
    [60, 40, 18_000, "5h:60% (40.00%) · consommation ×1.5 plus rapide que le temps", true],
    [10, 50, 604_800, "7j:10% (50.00%) · consommation ×1.5 plus lente que le temps", false],
    [10, 75, 604_800, "7j:10% (75.00%) · consommation ×3 plus lente que le temps", false],
    [50, 50, 3_600, "1h:50% (50.00%)", false],
  ])("a Codex window used %s, elapsed %s, of %s s", (used, elapsed, seconds, tip, warn) => {
    const [s] = codexSegments([{ used_percent: used, elapsed_percent: elapsed, limit_window_seconds: seconds }]);
    expect(s).toMatchObject({ tip, warn, pct: `${used}%`, showPct: true });
  });

  it("writes the percentage on the longest window only, adds the cost and tells why a gauge is empty", () => {
    const segments = codexSegments([
      { used_percent: 20, elapsed_percent: 10, limit_window_seconds: 18_000, cost_usd: 0.5 },
      { used_percent: 5, elapsed_percent: 30, limit_window_seconds: 604_800 },
    ]);
    expect(segments.map((s) => s.showPct)).toEqual([false, true]);
    expect(segments[0]!.tip).toBe("5h:20% (10.00%) · 50 cts");
    expect(codexUnavailableText(false, "503")).toBe("Quota Codex indisponible — 503");
    expect(codexUnavailableText(true, null)).toBe("Quota Codex indisponible — aucune fenêtre renvoyée par OpenAI");
    expect(codexUnavailableText(false, null)).toBeNull();
    expect([usesCodexGauge(true, undefined), usesCodexGauge(true, { ok_codex: false }), usesCodexGauge(false, { ok_codex: true })]).toEqual([true, false, false]);
  });

  it.each([
    ["transcribing", "status-mic-active", "Arrêter la dictée", "Dictée en cours"],
    ["recovering", "status-mic-recovering", "Connexion micro interrompue, récupération en cours — cliquer pour arrêter", "↻ Connexion micro interrompue"],
    ["warming", "status-mic-preparing", "Annuler la préparation du micro", "Préparation du micro…"],
    ["arming", "status-mic-preparing", "Annuler la préparation du micro", "Préparation du micro…"],
    ["releasing", null, "Annuler la préparation du micro", "Préparation du micro…"],
    ["idle", null, "Démarrer la dictée vocale — raccourci Alt+Espace", "Dictée vocale"],
  ] as const)("the microphone in state %s", (state, cls, label, title) => {
    const view = micButtonView(state, "Alt+Espace");
    expect([view.cls, view.label, view.tipTitle, view.pressed]).toEqual([cls, label, title, state !== "idle"]);
    expect(view.shortcut).toBe(state === "idle" ? "Alt+Espace" : null);
  });

  it("takes a prewarmed microphone as idle", () => {
    expect(["warm", "idle", "transcribing", "bogus"].map(statusMicState)).toEqual(["idle", "idle", "transcribing", "idle"]);
  });

  it.each([
    [["low", "medium", "high"], 3, 1],
    [["none", "low", "xhigh"], 2, 0],
    [["none"], 0, 0],
  ])("levels %j give %i blocks from %i", (raw, n, min) => {
    const scale = thinkingScale(thinkingLevels({ reasoning_levels: raw }));
    expect([scale.n, scale.min]).toEqual([n, min]);
  });

  it("moves the slider by pointer and keys", () => {
    const track = { top: 100, bottom: 180 };
    expect([sliderIndexAt(190, track, 3, 0), sliderIndexAt(179, track, 3, 0), sliderIndexAt(140, track, 3, 1), sliderIndexAt(90, track, 3, 1)]).toEqual([0, 1, 2, 3]);
    expect([
      sliderKeyIndex("ArrowUp", null, 3, 1),
      sliderKeyIndex("ArrowUp", 3, 3, 1),
      sliderKeyIndex("ArrowLeft", 1, 3, 1),
      sliderKeyIndex("Home", 2, 3, 0),
      sliderKeyIndex("End", null, 4, 1),
      sliderKeyIndex("a", 2, 3, 1),
    ]).toEqual([2, 3, 1, 0, 4, null]);
  });

  it("places a submenu beside its row and inside the window", () => {
    const row = { left: 100, right: 220, bottom: 300 };
    expect(submenuPosition(row, { width: 150, height: 80 }, true, { width: 1000, height: 800 })).toEqual({ left: 224, top: 220 });
    expect(submenuPosition(row, { width: 150, height: 80 }, false, { width: 1000, height: 800 })).toEqual({ left: 8, top: 220 });
    expect(submenuPosition(row, { width: 150, height: 80 }, true, { width: 300, height: 250 })).toEqual({ left: 142, top: 162 });
  });
});

describe("the statusline's model menu, thinking control and microphone", () => {
  let app: ReturnType<typeof mount> | undefined;
  let shell: FakeShell;
  // The menu's chunk is loaded once here, so a click opens it at once.
  beforeAll(async () => {
    await statuslineParts.load();
  });
  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    localStorage.setItem("zentrova.cfg", JSON.stringify({ perf_thinking_control: 1 }));
    shell = installFakeShell({ unsafe_bash_get_enabled: () => false });
    document.body.innerHTML = "";
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    setDictationController(null);
    shell.uninstall();
    vi.unstubAllGlobals();
  });
  const q = <T extends Element = HTMLButtonElement>(sel: string) => document.querySelector<T>(sel);

  function storeWithModels(): ChatStore {
    const store = new ChatStore({ fresh: true });
    store.availableModels = [
      { id: "claude-a", provider: "claude", display_name: "Claude A", reasoning_levels: ["low", "medium", "high"] },
      { id: "claude-old", provider: "claude", display_name: "Claude Old", legacy: true },
      { id: "mistral-m", provider: "mistral", display_name: "Mistral M" },
    ];
    store.selectedModel = "claude-a";
    return store;
  }

  it("opens the model menu, lists a group's models with the older ones apart, and selects one", () => {
    const store = storeWithModels();
    app = mount(StatusLine, { target: document.body, props: { store } });
    flushSync();
    q("button.model-badge")!.click();
    flushSync();
    const rows = [...document.querySelectorAll(".group-row")].map((b) => b.textContent!.trim());
    expect(rows).toEqual(["Claude ›", "Mistral ›"]);
    (document.querySelectorAll(".group-row")[0] as HTMLButtonElement).click();
    flushSync();
    expect([...document.querySelectorAll(".submenu button")].map((b) => b.textContent)).toEqual(["Claude A", "…"]);
    expect(q(".submenu button.active")!.textContent).toBe("Claude A");
    q("button.legacy-row")!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>(".legacy button")].find((b) => b.textContent === "Claude Old")!.click();
    flushSync();
    expect([store.selectedModel, store.codexEnabled, store.showModelMenu]).toEqual(["claude-old", false, false]);
    expect(q(".model-menu")).toBeNull();
  });

  it("shows three blocks for three levels and goes back to auto on a click that does not move", () => {
    const store = storeWithModels();
    setReasoningLevel(store.convId, "medium");
    app = mount(StatusLine, { target: document.body, props: { store } });
    flushSync();
    const icon = q('button[aria-label="Thinking : Med — régler"]')!;
    expect(icon.querySelectorAll(".block").length).toBe(3);
    expect(icon.querySelectorAll(".block.lit").length).toBe(2);
    icon.click();
    flushSync();
    const track = q<HTMLElement>(".track")!;
    track.getBoundingClientRect = () => ({ top: 0, bottom: 90, left: 0, right: 8, width: 8, height: 90, x: 0, y: 0, toJSON: () => ({}) });
    const at = (type: string, y: number) => track.dispatchEvent(new PointerEvent(type, { clientY: y, bubbles: true }));
    at("pointerdown", 45);
    at("pointerup", 45);
    flushSync();
    expect(reasoningLevelOf(store.convId)).toBe("auto");
    at("pointerdown", 5);
    at("pointerup", 5);
    expect(reasoningLevelOf(store.convId)).toBe("high");
    track.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
    expect(reasoningLevelOf(store.convId)).toBe("low");
  });

  it("opens the thinking popover when the tuning panel targets one of its keys, and keeps it while the panel is open", () => {
    vi.useFakeTimers();
    const store = storeWithModels();
    app = mount(StatusLine, { target: document.body, props: { store } });
    flushSync();
    store.showControlPanel = true;
    store.controlPanelTarget = "composer_radius";
    flushSync();
    expect(q(".thinking .popover")).toBeNull();
    store.controlPanelTarget = "thinking_col_gap";
    flushSync();
    expect(q(".thinking .popover")).not.toBeNull();
    q(".thinking")!.dispatchEvent(new MouseEvent("mouseleave"));
    vi.advanceTimersByTime(300);
    flushSync();
    expect(q(".thinking .popover")).not.toBeNull();
    store.showControlPanel = false;
    q(".thinking")!.dispatchEvent(new MouseEvent("mouseleave"));
    vi.advanceTimersByTime(300);
    flushSync();
    expect(q(".thinking .popover")).toBeNull();
    vi.useRealTimers();
  });

  it("starts dictation when idle and stops it otherwise, following the controller's state", () => {
    let state: "idle" | "transcribing" = "idle";
    const listeners = new Set<() => void>();
    const calls: string[] = [];
    const controller: DictationController = {
      available: true,
      start: (origin) => void calls.push(`start ${origin}`),
      stop: () => void calls.push("stop"),
      isRecording: () => state !== "idle",
      state: () => state,
      logEvent: () => {},
      subscribe: (cb) => (listeners.add(cb), () => listeners.delete(cb)),
    };
    setDictationController(controller);
    app = mount(StatusLine, { target: document.body, props: { store: storeWithModels() } });
    flushSync();
    const mic = q(".status-mic")!;
    expect(mic.getAttribute("aria-label")).toMatch(/^Démarrer la dictée vocale — raccourci /);
    mic.click();
    state = "transcribing";
    for (const l of listeners) l();
    flushSync();
    expect(mic.getAttribute("aria-label")).toBe("Arrêter la dictée");
    expect(mic.getAttribute("aria-pressed")).toBe("true");
    mic.click();
    expect(calls).toEqual(["start button", "stop"]);
  });
});
