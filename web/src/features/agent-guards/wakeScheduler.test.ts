import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  createWakeScheduler,
  memoryStorage,
  resetUserErrorsForTests,
  setGuardStorage,
  SELF_WAKE_STORAGE_KEY,
  type SelfWakeDetail,
} from "./index";

let shell: FakeShell;
let storage: ReturnType<typeof memoryStorage>;
let fired: SelfWakeDetail[];
const T0 = 1_700_000_000_000;

const make = (windowLabel = "main") =>
  createWakeScheduler({ windowLabel, dispatch: (d) => fired.push(d), random: Math.random, now: () => Date.now() });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  storage = memoryStorage();
  setGuardStorage(storage);
  fired = [];
  resetUserErrorsForTests();
  shell = installFakeShell({ append_park_event: () => null });
});
afterEach(() => {
  vi.useRealTimers();
  shell.uninstall();
  setGuardStorage(null);
});

describe("timed wakes", () => {
  it("clamps the delay to 1 s .. 24 h", () => {
    const s = make();
    const a = s.scheduleDelay("c1", "a", 0.2);
    const b = s.scheduleDelay("c2", "b", 100_000);
    expect("fireAt" in a && a.fireAt).toBe(T0 + 1000);
    expect("fireAt" in b && b.fireAt).toBe(T0 + 86_400_000);
    vi.advanceTimersByTime(1000);
    expect(fired).toEqual([{ wakeId: "id" in a ? a.id : "", convId: "c1", kind: "delay", reason: "a" }]);
  });

  it("refuses a second unbound wake with the first one's token, which overwrite then cancels", () => {
    const s = make();
    const first = s.scheduleDelay("c", "tests", 30);
    if ("error" in first) throw new Error("refused");
    const refused = s.scheduleDelay("c", "autre", 10);
    expect("error" in refused && refused.error).toContain(`overwrite:"${first.token}"`);
    expect("error" in refused && refused.error).toContain("« tests » (dans 30 s)");
    expect(s.resolveOverwrite("c", "wzzz")).toMatchObject({ kind: "mismatch", armed: { id: first.id } });
    expect(s.resolveOverwrite("c", first.token)).toMatchObject({ kind: "applied" });
    expect(s.recentFor("c")[0]).toMatchObject({ id: first.id, status: "cancelled" });
    expect("error" in s.scheduleDelay("c", "autre", 10)).toBe(false);
    expect(s.resolveOverwrite("d", "wabc")).toEqual({ kind: "stale", token: "wabc" });
  });
});

describe("background wakes", () => {
  it("fires on the job's end, and on the abort job's failed build with the failure text", () => {
    const s = make();
    s.scheduleBgWait("c", "build", "j1");
    s.scheduleBgWait("c", "serveur", "j2", null, "j3");
    expect(s.fireFinishedBgWakes([{ id: "j1", status: "running" }, { id: "j2", status: "running" }, { id: "j3", status: "running" }])).toEqual([]);
    const out = s.fireFinishedBgWakes([
      { id: "j2", status: "running" },
      { id: "j3", status: "running", stdout: "::ke-build:: raw_step=frontend status=failed" },
    ]);
    expect(out.map((w) => w.reason)).toEqual(["build", "serveur"]);
    expect(fired[0]!.reason).toBe("build");
    expect(fired[1]!.reason).toMatch(/^serveur\n⚠️ Ce réveil ne part PAS .*le job `j3`/s);
  });
});

describe("persistence across reloads and windows", () => {
  it("fires a wake due 10 minutes ago at once and drops one due 31 minutes ago as expired", () => {
    const old = (id: string, fireAt: number) => ({ id, token: "wabc", convId: "c", reason: id, kind: "delay", fireAt, jobId: null, abortJobId: null });
    storage.setItem(SELF_WAKE_STORAGE_KEY, JSON.stringify([old("recent", T0 - 600_000), old("stale", T0 - 1_860_000)]));
    const s = make();
    expect(s.recentFor("c")).toMatchObject([{ id: "stale", status: "expired" }]);
    expect(shell.callsOf("append_park_event")[0]!.args).toMatchObject({
      entry: { event: "chat_queue", action: "self_wake_expired", wakes: [{ conv_id: "c", reason: "stale", overdue_ms: 1_860_000 }] },
    });
    vi.advanceTimersByTime(0);
    expect(fired.map((f) => f.wakeId)).toEqual(["recent"]);
    expect(storage.getItem(SELF_WAKE_STORAGE_KEY)).toBeNull();
  });

  it("keeps each window's wakes when another window writes, and a reload finds its own", () => {
    const main = make("main");
    const chat = make("chat-2");
    main.scheduleDelay("a", "main wake", 60);
    chat.scheduleDelay("b", "chat wake", 120);
    main.cancelAll("nothing-here");
    main.scheduleBgWait("a", "job", "j9");
    const stored = JSON.parse(storage.getItem(SELF_WAKE_STORAGE_KEY)!) as { reason: string }[];
    expect(stored.map((w) => w.reason).sort()).toEqual(["chat wake", "job", "main wake"]);
    main.dispose();
    chat.dispose();
    const reloadedChat = make("chat-2");
    expect(reloadedChat.pendingFor("b").map((w) => w.reason)).toEqual(["chat wake"]);
    expect(reloadedChat.pendingFor("a")).toEqual([]);
    vi.advanceTimersByTime(120_000);
    expect(fired.map((f) => f.reason)).toEqual(["chat wake"]);
    const left = JSON.parse(storage.getItem(SELF_WAKE_STORAGE_KEY)!) as { reason: string }[];
    expect(left.map((w) => w.reason).sort()).toEqual(["job", "main wake"]);
  });

  it("moves wakes to the handover target, and does nothing for the same conversation", () => {
    const s = make();
    s.scheduleDelay("old", "r", 5);
    expect(s.transferConv("old", "old")).toEqual([]);
    expect(s.transferConv("old", "new").map((w) => w.convId)).toEqual(["new"]);
    vi.advanceTimersByTime(5000);
    expect(fired[0]!.convId).toBe("new");
  });
});

describe("transport-abort recovery", () => {
  it("arms the 60 s recovery wake in manager mode and says so", () => {
    const s = make();
    const r = s.recoverTransportAbort({ reason: "connect_timeout", silent: false, managerMode: true, convId: "c", contextTokens: 10 });
    expect(r.recovery).toBe("wake_armed");
    expect(r.code).toBe("chat_sse_timeout");
    expect(r.notice).toMatch(/^Tour abandonné par l’app — aucun octet du serveur en 65 s\. .*Reprise de la ronde dans 60 s \(réveil « récupération après abandon transport » armé\)\.$/);
    expect(s.pendingFor("c")[0]!.reason).toBe("récupération après abandon transport");
  });

  it("arms nothing outside manager mode and gives no notice for a user abort", () => {
    const s = make();
    const r = s.recoverTransportAbort({ reason: "idle_timeout", silent: false, managerMode: false, convId: "c", contextTokens: 0 });
    expect(r).toMatchObject({ recovery: "none", notice: "Tour abandonné par l’app — flux muet 30 s." });
    expect(s.hasPending("c")).toBe(false);
    expect(s.recoverTransportAbort({ reason: "user", silent: false, managerMode: true, convId: "c", contextTokens: 0 }).notice).toBeNull();
  });
});
