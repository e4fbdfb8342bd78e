// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { abortWithReason, isAutoMode, setAutoMode } from "$features/chat";
import { memoryStorage, setGuardStorage, SELF_WAKE_EVENT, wakeScheduler, type SelfWakeDetail } from "$features/agent-guards";
import {
  AUTO_MODE_TEXTS,
  checkAutoModeConversations,
  resetAutoModeSupervisorForTests,
  runAutoModeTurn,
} from "./autoModeSupervisor";
import type { AutoModeHost, AutoModeStore } from "./autoModeHost";
import { resetAutoModeWatchForTests, setAutoModeHost } from "./autoModeWatch";
import type { AgenticLoopOptions } from "./loop";
import type { ToolEvent } from "./types";

const C = "conv-auto";
const idleStore = (over: Partial<AutoModeStore> = {}): AutoModeStore => ({
  chatState: "idle",
  pendingUserChoice: null,
  pendingApproval: null,
  pendingEscalation: null,
  sendInFlight: false,
  messages: [{ type: "user" }, { type: "assistant" }],
  handoverState: "none",
  ...over,
});

let wakes: SelfWakeDetail[];
let notices: string[];
let jobs: { id: string; status: string }[];
let session: { id8: string | null; phase: string | null } | null;
let fixlog: Record<string, string>;
let gone: boolean;
let store: AutoModeStore;
const onWake = (e: Event) => wakes.push((e as CustomEvent<SelfWakeDetail>).detail);

function install(over: Partial<AutoModeHost> = {}) {
  setAutoModeHost({
    session: () => session,
    notice: (_c, text) => void notices.push(text),
    lookupFixlogStatus: async (id8) => (fixlog[id8] ? { status: fixlog[id8]! } : { error: "introuvable" }),
    worktreeGone: () => gone,
    storeOf: (id) => (id === C ? store : null),
    jobs: { list: () => jobs, refresh: async () => {} },
    ...over,
  });
}

const options = (over: Partial<AgenticLoopOptions> = {}) => ({ convId: C, abortController: new AbortController(), maxStopNudges: 3, ...over }) as AgenticLoopOptions;
const bash = (command: string, status: ToolEvent["status"] = "success", result = "ok"): ToolEvent => ({ id: "t", name: "run_bash", input: { command }, status, result });
const turn = (events: ToolEvent[] = [], finish = "end_turn") => async (o: AgenticLoopOptions) => {
  for (const e of events) o.onToolEvent?.(e);
  o.onFinish?.(finish);
};

beforeAll(() => {
  // The fake clock starts at the real time, which the page's scheduler may already read.
  vi.useFakeTimers();
  setGuardStorage(memoryStorage());
});
afterAll(() => {
  setGuardStorage(null);
  vi.useRealTimers();
});
beforeEach(() => {
  wakes = [];
  notices = [];
  jobs = [];
  session = { id8: "1a2b3c4d", phase: "4.1" };
  fixlog = {};
  gone = false;
  store = idleStore();
  wakeScheduler().cancelAll();
  resetAutoModeWatchForTests();
  resetAutoModeSupervisorForTests();
  install();
  setAutoMode(C, true);
  window.addEventListener(SELF_WAKE_EVENT, onWake);
});
afterEach(() => {
  window.removeEventListener(SELF_WAKE_EVENT, onWake);
  setAutoMode(C, false);
  vi.clearAllTimers();
});

describe("an auto-mode turn", () => {
  it("relaunches a crashed turn once, 1.5 s later, with the crash", async () => {
    await expect(runAutoModeTurn(options(), async () => Promise.reject(new Error("boom")))).rejects.toThrow("boom");
    vi.advanceTimersByTime(1_499);
    expect(wakes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(wakes).toEqual([{ wakeId: expect.stringMatching(/^auto-mode-1-\d+$/), convId: C, reason: AUTO_MODE_TEXTS.crash("boom"), kind: "delay" }]);
    expect(wakes[0]!.reason).toBe("Mode Auto : la boucle de l'agent a planté (boom). Reprends où tu en étais.");
    vi.advanceTimersByTime(10_000);
    expect(wakes).toHaveLength(1);
  });

  it("leaves the crash to a wake-up armed meanwhile", async () => {
    await expect(runAutoModeTurn(options(), async () => Promise.reject(new Error("boom")))).rejects.toThrow();
    wakeScheduler().scheduleDelay(C, "relire le build", 300);
    vi.advanceTimersByTime(2_000);
    expect(wakes).toEqual([]);
  });

  it.each([
    ["a tool loop", turn([{ id: "t", name: "read_file", input: {}, status: "success" }], "repeated_tool"), null, "Mode Auto : tu bouclais sur `read_file` avec les mêmes paramètres : change d'approche."],
    ["a stream gone silent", turn(), "idle_timeout", "Mode Auto : le tour a été abandonné par l'app (flux muet 30 s). Reprends où tu en étais."],
    ["a stall recovery", turn(), "stall_recovery", "Mode Auto : le tour a été abandonné par l'app (stall_recovery). Reprends où tu en étais."],
  ])("relaunches after %s", async (_name, run, abort, text) => {
    const o = options();
    if (abort) abortWithReason(o.abortController, abort as never);
    await runAutoModeTurn(o, run);
    vi.advanceTimersByTime(1_500);
    expect(wakes.map((w) => w.reason)).toEqual([text]);
  });

  it("does not relaunch a user's stop nor a turn of a conversation without auto mode", async () => {
    const stopped = options();
    abortWithReason(stopped.abortController, "user_stop" as never);
    await runAutoModeTurn(stopped, turn());
    setAutoMode(C, false);
    await expect(runAutoModeTurn(options(), async () => Promise.reject(new Error("boom")))).rejects.toThrow();
    vi.advanceTimersByTime(5_000);
    expect(wakes).toEqual([]);
  });

  it("lifts the reminder limit and reminds of the armed wake-ups", async () => {
    let seen: AgenticLoopOptions | null = null;
    await runAutoModeTurn(options({ buildStopReminder: () => null }), async (o) => void (seen = o));
    expect(seen!.maxStopNudges).toBe(Number.POSITIVE_INFINITY);
    expect(seen!.buildStopReminder!(5)).toBe(`<sys>${AUTO_MODE_TEXTS.noReminder}</sys>`);
    const at = Date.now();
    expect(seen!.wakeAuthorizesStop!(at)).toBe(false);
    wakeScheduler().scheduleDelay(C, "plus tard", 120);
    expect(seen!.wakeAuthorizesStop!(at)).toBe(true);
    setAutoMode(C, false);
    expect(seen!.buildStopReminder!(5)).toBeNull();
  });

  it("ends auto mode when ke_fix_stop comes back with the repair where it was", async () => {
    const stop: ToolEvent = { id: "s", name: "ke_fix_stop", input: {}, status: "success" };
    await runAutoModeTurn(options(), turn([stop]));
    expect(isAutoMode(C)).toBe(true);
    await runAutoModeTurn(options(), turn([stop]));
    expect(isAutoMode(C)).toBe(false);
    expect(notices).toEqual([
      "⏹️ `ke_fix_stop` répété en §4.1 sans changement d'état : mode Auto éteint pour cette conversation. Relance-le à la main quand le blocage est levé.",
    ]);
  });

  it.each([
    ["a parked repair", "python3 scripts/ke-fix-park-ready.py 1a2b3c4d", "success", "", "ready", false, "🅿️ Fix 1a2b3c4d garé (fixlog `ready`, relu) : arrêt légitime — mode Auto éteint pour cette conversation, plus de rappel ke-fix."],
    ["a delivered repair named by the session", "ke-fix-park-ready.py --reason fini && echo", "success", "", "done", false, "🅿️ Fix 1a2b3c4d livré (fixlog `done`, relu) : arrêt légitime — mode Auto éteint pour cette conversation, plus de rappel ke-fix."],
    ["a failed park whose worktree is gone", "ke-fix-park-ready.py 1a2b3c4d", "error", "", "ready", true, "🅿️ Fix 1a2b3c4d garé (fixlog `ready`, relu) : arrêt légitime — mode Auto éteint pour cette conversation, plus de rappel ke-fix."],
    ["a failed park whose worktree is still there", "ke-fix-park-ready.py 1a2b3c4d", "error", "", "ready", false, null],
    ["a check only", "ke-fix-park-ready.py --check 1a2b3c4d", "success", "", "ready", false, null],
    ["a refused park", "ke-fix-park-ready.py 1a2b3c4d", "success", "🛑 REFUS : preuve absente", "ready", false, null],
    ["a repair still in progress", "ke-fix-park-ready.py 1a2b3c4d", "success", "", "in_progress", false, null],
  ] as const)("reads the fix log after %s", async (_name, command, status, result, logged, worktreeGone, notice) => {
    fixlog["1a2b3c4d"] = logged;
    gone = worktreeGone;
    await runAutoModeTurn(options(), turn([bash(command, status, result)]));
    expect(notices).toEqual(notice ? [notice] : []);
    expect(isAutoMode(C)).toBe(!notice);
  });
});

describe("the periodic check", () => {
  it.each([
    ["nothing pending", () => {}, { kind: "relaunch", text: AUTO_MODE_TEXTS.noReminder }],
    ["a delay wake-up due in 5 minutes", () => wakeScheduler().scheduleDelay(C, "relire", 300), { kind: "none" }],
    [
      "a wait whose job has finished",
      () => {
        jobs = [{ id: "job-1", status: "done" }];
        wakeScheduler().scheduleBgWait(C, "tests", "job-1");
      },
      { kind: "fire", wakeIds: [expect.stringMatching(/^wake-/)] },
    ],
    [
      "a wait on a job running for 12 minutes",
      () => {
        jobs = [{ id: "job-7", status: "running" }];
        wakeScheduler().scheduleBgWait(C, "build long", "job-7");
        vi.setSystemTime(Date.now() + 12.5 * 60_000);
      },
      {
        kind: "relaunch",
        text: "Mode Auto : ta tâche de fond job-7 tourne depuis 12 min sans rendre la main. Relis son état (bash_bg_status) ; si elle doit durer, arme un rappel daté (schedule_wakeup) ; sinon continue.",
      },
    ],
    ["a turn still running", () => void (store = idleStore({ chatState: "streaming" })), { kind: "none" }],
    ["a question waiting for the user", () => void (store = idleStore({ pendingUserChoice: {} })), { kind: "none" }],
    ["a conversation the model never answered", () => void (store = idleStore({ messages: [{ type: "user" }] })), { kind: "none" }],
  ])("with %s", async (_name, arrange, decision) => {
    arrange();
    const decisions = await checkAutoModeConversations();
    expect(decisions.get(C)).toEqual(decision);
    if (decision.kind === "relaunch") expect(wakes.map((w) => w.reason)).toEqual([(decision as { text: string }).text]);
    if (decision.kind === "fire") expect(wakeScheduler().pendingFor(C)).toEqual([]);
  });

  it("runs every 30 seconds while a conversation has auto mode, and not twice within that time", async () => {
    vi.advanceTimersByTime(30_000);
    await vi.waitFor(() => expect(wakes).toHaveLength(1));
    expect(await checkAutoModeConversations()).toEqual(new Map([[C, { kind: "none" }]]));
    setAutoMode(C, false);
    vi.advanceTimersByTime(120_000);
    expect(wakes).toHaveLength(1);
  });

  it("ends auto mode on a repair parked while it was off", async () => {
    setAutoMode(C, false);
    fixlog["1a2b3c4d"] = "ready";
    await runAutoModeTurn(options(), turn([bash("ke-fix-park-ready.py 1a2b3c4d")]));
    setAutoMode(C, true);
    expect(await checkAutoModeConversations()).toEqual(new Map([[C, { kind: "ended" }]]));
    expect(notices).toEqual([AUTO_MODE_TEXTS.parked("1a2b3c4d", "ready")]);
    expect(isAutoMode(C)).toBe(false);
    expect(wakes).toEqual([]);
  });

  it("keeps a parked repair through the finishing phase, and forgets it when the session moves on", async () => {
    setAutoMode(C, false);
    fixlog["1a2b3c4d"] = "ready";
    await runAutoModeTurn(options(), turn([bash("ke-fix-park-ready.py 1a2b3c4d")]));
    setAutoMode(C, true);
    session = { id8: "1a2b3c4d", phase: "🏁 terminé" };
    expect((await checkAutoModeConversations()).get(C)).toEqual({ kind: "ended" });
    setAutoMode(C, false);
    await runAutoModeTurn(options(), turn([bash("ke-fix-park-ready.py 1a2b3c4d")]));
    setAutoMode(C, true);
    session = { id8: "1a2b3c4d", phase: "5.2" };
    expect((await checkAutoModeConversations()).get(C)).toEqual({ kind: "relaunch", text: AUTO_MODE_TEXTS.noReminder });
  });

  it("switches off a conversation whose tab is gone", async () => {
    store = null as never;
    install({ storeOf: () => null });
    await checkAutoModeConversations();
    expect(isAutoMode(C)).toBe(false);
  });
});
