import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { GuidedTour, WARN_NO_MIC, WARN_OFF_SCRIPT, missingAnchorWarning, type TourEnv } from "./tour.svelte";
import type { TourStore } from "./tourPorts";
import { autoStartTour, HELD_RECHECK_MS, resetAutoStartForTests } from "./autoStart";
import { createTourDemoFolder, DEMO_FOLDER_EXHAUSTED, markTourDone, type TourFiles } from "./files";
import { TOUR_STEPS } from "./steps";

const store = (messages: TourStore["messages"] = []): TourStore => ({ messages, inputText: "", pendingUserChoice: null, projectPath: "" });

function memoryFiles(existing: string[] = [], failWrites = false): TourFiles & { written: Map<string, string>; dirs: string[] } {
  const written = new Map<string, string>();
  const dirs: string[] = [];
  return {
    written,
    dirs,
    home: async () => "/home/u",
    exists: async (p) => existing.includes(p) || dirs.includes(p) || written.has(p),
    mkdir: async (p) => void dirs.push(p),
    writeText: async (p, t) => {
      if (failWrites) throw new Error("disque plein");
      written.set(p, t);
    },
  };
}

function harness(initial: TourStore = store()) {
  const frames: Array<(now: number) => void> = [];
  const tabs = [{ id: "t1", store: initial }];
  let active = "t1";
  let n = 1;
  const view = { main: "chat" as "chat" | "docs", settings: false, history: false, menu: { open: false, anchor: null } };
  const demo: Array<string | null> = [];
  const files = memoryFiles();
  const env: TourEnv = {
    bridge: {
      mainView: () => view.main,
      setMainView: (v) => (view.main = v),
      settingsOpen: () => view.settings,
      setSettingsOpen: (o) => (view.settings = o),
      historyOpen: () => view.history,
      setHistoryOpen: (o) => (view.history = o),
      projectMenu: () => view.menu,
      setProjectMenu: (m) => (view.menu = m as typeof view.menu),
    },
    tabs: {
      list: () => tabs,
      activeId: () => active,
      activate: (id) => (active = id),
      create: () => {
        const id = `t${++n}`;
        tabs.push({ id, store: store() });
        active = id;
        return id;
      },
      close: (id) => void tabs.splice(tabs.findIndex((t) => t.id === id), 1),
    },
    files,
    microphone: () => ({ available: false, idle: () => true, toggle: () => {}, stop: () => {} }),
    shortcutKeys: () => "",
    frame: (cb) => frames.push(cb),
    cancelFrame: (id) => void (frames[id - 1] = () => {}),
    setTimer: () => null,
    clearTimer: () => {},
    markDemo: (v) => void demo.push(v),
  };
  const tour = new GuidedTour(env);
  const goTo = (id: string) => {
    while (tour.step?.id !== id) tour.next();
  };
  const runFrames = (ms: number) => {
    for (let t = 0, i = 0; i < frames.length; i++, t += ms) frames[i]!(t);
  };
  return { tour, tabs, view, files, demo, goTo, runFrames, active: () => active };
}

describe("the tour on a fake window", () => {
  let warn: MockInstance<typeof console.warn>;
  beforeEach(() => (warn = vi.spyOn(console, "warn").mockImplementation(() => {})));
  afterEach(() => warn.mockRestore());

  it("refuses a wrong text on /memory and keeps it; plays /memory as a scripted turn", () => {
    const h = harness();
    h.tour.start();
    h.goTo("vm-init");
    const s = h.tabs[0]!.store;
    s.inputText = "hello";
    expect(h.tour.sendGate(s, s.inputText)).toBe("refused");
    expect([s.inputText, s.messages.length]).toEqual(["hello", 0]);

    s.inputText = "/memory";
    expect(h.tour.sendGate(s, s.inputText)).toBe("scripted");
    expect(s.inputText).toBe("");
    expect(s.messages.map((m) => [m.type, m.content, m.ephemeral])).toEqual([
      ["user", "/memory", true],
      ["assistant", "", true],
    ]);
    expect(h.tour.satisfied).toBe(true);
    h.runFrames(50);
    expect(s.messages[1]!.content).toBe("Zentrova explore ton projet et en écrit la mémoire vivante : à chaque session, il repart de tout ce qu'il sait déjà. Les fiches et l'index qu'il écrit vivent dans le dossier doc/ de ton projet, et grandissent avec lui.");
    // Done once: a second send is refused.
    s.inputText = "/memory";
    expect(h.tour.sendGate(s, s.inputText)).toBe("refused");
  });

  it("refuses sends off the scripted steps, warning once per run", () => {
    const h = harness();
    h.tour.start();
    const s = h.tabs[0]!.store;
    expect([h.tour.sendGate(s, "a"), h.tour.sendGate(s, "b")]).toEqual(["refused", "refused"]);
    expect(warn.mock.calls.filter((c) => c[0] === WARN_OFF_SCRIPT).length).toBe(1);
    h.tour.skip();
    expect(h.tour.sendGate(s, "a")).toBe("pass");
  });

  it("closes a tab opened on the tabs step and left empty, and reactivates the previous one", () => {
    const h = harness();
    h.tour.start();
    h.goTo("tabs");
    expect(h.tour.pending).toBe(true);
    h.tabs.push({ id: "t9", store: store() });
    h.tour.tick();
    expect([h.tour.satisfied, h.demo.at(-1)]).toEqual([true, "tabs"]);
    h.tour.next();
    expect([h.tabs.map((t) => t.id), h.active()]).toEqual([["t1"], "t1"]);
  });

  it("keeps a tab written in during the tabs step", () => {
    const h = harness();
    h.tour.start();
    h.goTo("tabs");
    h.tabs.push({ id: "t9", store: store([{ id: 1, type: "user", content: "x", receivedAt: 0 }]) });
    h.tour.next();
    expect(h.tabs.map((t) => t.id)).toEqual(["t1", "t9"]);
  });

  it("restores the view it found when leaving a demonstration step", () => {
    const h = harness();
    h.tour.start();
    h.goTo("history");
    h.view.history = true;
    h.tour.tick();
    expect(h.tour.satisfied).toBe(true);
    h.tour.next();
    expect(h.view.history).toBe(false);
  });

  it("counts a missing anchor as done, warning once per visit", () => {
    const h = harness();
    h.tour.start();
    h.goTo("home-resume-project");
    expect(h.tour.pending).toBe(true);
    h.tour.reportMissingAnchor();
    h.tour.reportMissingAnchor();
    expect(h.tour.pending).toBe(false);
    expect(warn.mock.calls.filter((c) => c[0] === missingAnchorWarning("home-resume-project")).length).toBe(1);
  });

  it("grants the dictation step without microphone, and plays a scripted click text", () => {
    const h = harness();
    h.tour.start();
    h.goTo("dictation");
    h.tour.clickAction();
    expect(warn).toHaveBeenCalledWith(WARN_NO_MIC);
    expect(h.tour.satisfied).toBe(true);
    h.goTo("home-resume-project");
    h.tour.clickAction();
    expect(h.tabs.find((t) => t.id === h.active())!.store.messages[0]!.content).toBe("Montre-moi comment retrouver mes projets récents.");
  });

  it("starts on a fresh tab when the conversation is busy, and closes it at the end when nothing real was written", async () => {
    const h = harness(store([{ id: 1, type: "user", content: "ancien", receivedAt: 0 }]));
    h.tour.start();
    expect([h.tabs.length, h.active()]).toEqual([2, "t2"]);
    h.tour.skip();
    expect([h.tabs.map((t) => t.id), h.active()]).toEqual([["t1"], "t1"]);
    await vi.waitFor(() => expect(h.files.written.get("/home/u/.kelvra/welcome-state/tour-done")).toMatch(/^\d{4}-\d\d-\d\dT/));
  });

  it("tells the project menu to offer the demonstration folder only on the project step", () => {
    const h = harness();
    h.tour.start();
    expect(h.tour.offersDemoFolder).toBe(false);
    h.goTo("project-folder");
    expect(h.tour.offersDemoFolder).toBe(true);
    h.tour.next();
    expect(h.tour.offersDemoFolder).toBe(false);
  });

  it("walks all seventeen steps with the main button and finishes", () => {
    const h = harness();
    h.tour.start();
    const seen: string[] = [];
    while (h.tour.active) {
      seen.push(h.tour.step!.id);
      h.tour.next();
    }
    expect(seen).toEqual(TOUR_STEPS.map((s) => s.id));
    expect(h.tour.state.completedChapters).toEqual(["app", "project", "velmora"]);
  });
});

describe("the tour's files", () => {
  it("names the first free demonstration folder in the welcome root, up to 99", async () => {
    const root = "/home/u/.kelvra/welcome-project";
    expect(await createTourDemoFolder(memoryFiles([`${root}/Nouveau projet`]))).toBe(`${root}/Nouveau projet 2`);
    const all = [`${root}/Nouveau projet`, ...Array.from({ length: 98 }, (_, i) => `${root}/Nouveau projet ${i + 2}`)];
    await expect(createTourDemoFolder(memoryFiles(all))).rejects.toThrow(DEMO_FOLDER_EXHAUSTED);
  });

  it("logs a marker that cannot be written and goes on", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await markTourDone(memoryFiles([], true));
    expect(warn.mock.calls[0]?.[0]).toBe("[welcome] markTourDone failed:");
    warn.mockRestore();
  });
});

describe("the automatic start", () => {
  beforeEach(() => resetAutoStartForTests());

  function deps(label: string, done: boolean, readyAfter: number) {
    const frames: Array<(now: number) => void> = [];
    const timers: Array<{ cb: () => void; ms: number }> = [];
    let polls = 0;
    const started: number[] = [];
    return {
      frames,
      timers,
      started,
      d: {
        windowLabel: () => label,
        isTourDone: async () => done,
        ready: () => ++polls > readyAfter,
        start: () => void started.push(polls),
        frame: (cb: (now: number) => void) => frames.push(cb),
        cancelFrame: () => {},
        setTimer: (cb: () => void, ms: number) => timers.push({ cb, ms }),
        clearTimer: () => {},
      },
    };
  }
  const pump = async (f: Array<(now: number) => void>, step: number) => {
    await Promise.resolve();
    for (let i = 0, t = 0; i < f.length && i < 1000; i++, t += step) f[i]!(t);
  };

  it.each([
    ["main, fresh, ready after a few frames", "main", false, 3, 16, [4]],
    ["main, tour already done", "main", true, 0, 16, []],
    ["another window", "chat-2", false, 0, 16, []],
    ["main, never ready within the window", "main", false, 1000, 100, []],
  ] as const)("%s", async (_what, label, done, readyAfter, step, expected) => {
    const { frames, started, d } = deps(label, done, readyAfter);
    autoStartTour(d);
    await pump(frames, step);
    expect(started).toEqual(expected);
  });

  it("waits behind a first-run dialog on a timer, asking for no frame, then has its whole window once it is gone", async () => {
    const { frames, timers, started, d } = deps("main", false, 2);
    let held = true;
    let cancelled = 0;
    const stop = autoStartTour({ ...d, held: () => held, clearTimer: () => void cancelled++ });
    await Promise.resolve();
    frames.shift()!(0);
    // Held for an hour: one timer at a time, no frame.
    for (let i = 0; i < 14_400; i++) {
      expect([frames.length, timers.length]).toEqual([0, 1]);
      timers.shift()!.cb();
      frames.shift()!(i * HELD_RECHECK_MS);
    }
    expect(started).toEqual([]);
    held = false;
    timers.shift()!.cb();
    // The dialog answered at t = 3,600,000: the window of 4 s counts from there.
    const t0 = 3_600_000;
    frames.shift()!(t0);
    frames.shift()!(t0 + 3_990);
    frames.shift()!(t0 + 3_995);
    expect(started).toEqual([3]);
    expect(frames).toHaveLength(0);

    resetAutoStartForTests();
    const again = deps("main", false, 1000);
    const stopAgain = autoStartTour({ ...again.d, held: () => true, clearTimer: () => void cancelled++ });
    await Promise.resolve();
    again.frames.shift()!(0);
    stopAgain();
    expect(cancelled).toBe(1);
    stop();
  });

  it("tries once per page load", async () => {
    const first = deps("main", false, 0);
    autoStartTour(first.d);
    await pump(first.frames, 16);
    const second = deps("main", false, 0);
    autoStartTour(second.d);
    await pump(second.frames, 16);
    expect([first.started.length, second.started.length]).toEqual([1, 0]);
  });
});
