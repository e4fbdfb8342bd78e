// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, windowOf } from "$lib/bridge";
import { resetSettingsForTests, SETTINGS_FILE } from "$lib/settings";
import { resetPerfTogglesForTests } from "$lib/tuning";
import { fakeStoreService, installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { CFG_CHANGED_EVENT, isPerfToggleOn } from "$lib/tuning";
import { resetHeartbeatForTests, resetStallDetectorForTests, resetWakeFamiliesForTests } from "$lib/liveness";
import { listConversations, persistConversationBody, resetPersistenceForTests, setPerfToggleReader } from "$features/chat";
import { resetIpcSpanRecorderForTests, resetTimingObservatoryForTests, resetUserTimingStatsForTests, timingObservatoryStore } from "$lib/timing";
import { runMainBoot, type BootEnv } from "./mainBoot.ts";

let shell: FakeShell;
let order: string[];
let title: string;

function boot(label: string, storeFile: Record<string, unknown> = {}, extra: Record<string, (a: any) => unknown> = {}, local = new MemoryStorage(), env: Partial<BootEnv> = {}) {
  const store = fakeStoreService({ [SETTINGS_FILE]: storeFile });
  title = "Zentrova Desktop — zvd_1.0.1";
  let generation = 41;
  shell = installFakeShell(
    {
      ...store.handlers,
      webview_heartbeat: ({ counters }) => (counters.boot_offer ? (counters.boot_offer.op === "begin" ? ++generation : generation) : 0),
      append_park_event: () => null,
      runtime_app_identity: () => ({ version: "zvd_1.0.663", git_sha: "9ba77777f" }),
      conv_is_migrated: () => true,
      // The image clean-up lists the conversations too, after the hydration.
      conv_load_meta_all: () => void (order.includes("hydrate") || order.push("hydrate")),
      "plugin:window|title": () => title,
      "plugin:window|set_title": ({ value }) => void (title = value),
      "plugin:window|show": () => void order.push("show"),
      "plugin:window|is_visible": () => true,
      ...extra,
    },
    label,
  );
  return runMainBoot({
    label,
    invoke,
    window: windowOf(label),
    session: new MemoryStorage(),
    local,
    mountRoot: () => void order.push("mount"),
    raf: (cb) => void setTimeout(cb, 16),
    ...env,
  });
}

const offerCalls = () => shell.callsOf("webview_heartbeat").filter((c) => (c.args as any).counters.boot_offer);
const offers = () => offerCalls().map((c) => (c.args as any).counters.boot_offer.op);
const beats = () => shell.callsOf("webview_heartbeat").filter((c) => !(c.args as any).counters.boot_offer).map((c) => (c.args as any).counters);
const parkEvents = () => shell.callsOf("append_park_event").map((c) => (c.args as any).entry);
const bootEvents = () => parkEvents().filter((e) => e.event === "boot");

describe("main boot", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    resetSettingsForTests();
    resetPerfTogglesForTests();
    resetPersistenceForTests();
    setPerfToggleReader(isPerfToggleOn);
    resetIpcSpanRecorderForTests();
    resetTimingObservatoryForTests();
    resetUserTimingStatsForTests();
    resetHeartbeatForTests();
    resetWakeFamiliesForTests();
    resetStallDetectorForTests();
    order = [];
    document.body.innerHTML = '<div id="app"></div>';
  });
  afterEach(() => {
    shell.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("asks why it booted, loads the settings and starts the migration at once, and logs each step's time", async () => {
    const held: Array<() => void> = [];
    const hold = <T,>(value: T) => new Promise<T>((r) => held.push(() => r(value)));
    const store = fakeStoreService({ [SETTINGS_FILE]: {} });
    // The boot's console capture wraps console.warn: keep the spy itself.
    const warned = vi.mocked(console.warn);
    const handle = boot("main", {}, {
      js_boot_probe: () => hold(0),
      webview_take_recovery_flag: () => hold(false),
      "plugin:store|load": (args) => hold(store.handlers["plugin:store|load"]!(args)),
    });
    await vi.advanceTimersByTimeAsync(5);
    expect(shell.callsOf("js_boot_probe")).toHaveLength(1);
    expect(shell.callsOf("webview_take_recovery_flag")).toHaveLength(1);
    expect(shell.callsOf("plugin:store|load")).toHaveLength(1);
    expect(shell.callsOf("conv_is_migrated")).toHaveLength(1);
    expect(order).toEqual([]);
    for (const release of held) release();
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    const logged = warned.mock.calls.map((c) => String(c[0]));
    const line = logged.find((l) => l.startsWith("[boot-js] Étapes avant montage · "));
    expect(line).toMatch(/^\[boot-js\] Étapes avant montage · settings [\d.]+ ms · reload_kind [\d.]+ ms · recovery_flag [\d.]+ ms · restore [\d.]+ ms · (hydration [\d.]+ ms · )?mount [\d.]+ ms$/);
  });

  it("reports a failed migration in the restore phase, and mounts all the same", async () => {
    const handle = boot("main", {}, { conv_is_migrated: () => Promise.reject(new Error("store absent")) });
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    expect(order).toContain("mount");
    const warned = vi.mocked(console.warn).mock.calls.map((c) => `${c[0]} ${c[1] instanceof Error ? c[1].message : c[1]}`);
    expect(warned).toContain("[boot] prepareConversationRestore failed store absent");
  });

  it("fetches the first view's chunks alongside the settings and mounts once they came, or failed", async () => {
    let release!: () => void;
    const chunks = new Promise<void>((r) => (release = r));
    let handle = boot("main", {}, {}, new MemoryStorage(), { firstViewChunks: () => chunks });
    await vi.advanceTimersByTimeAsync(100);
    expect(shell.callsOf("plugin:store|load")).toHaveLength(1);
    expect(order).not.toContain("mount");
    release();
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    expect(order).toContain("mount");

    shell.uninstall();
    order = [];
    handle = boot("main", {}, {}, new MemoryStorage(), { firstViewChunks: () => Promise.reject(new Error("chunk absent")) });
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    expect(order).toContain("mount");
    expect(vi.mocked(console.warn).mock.calls.map((c) => `${c[0]} ${c[1]}`)).toContain("[boot] first view chunks failed chunk absent");
  });

  it("boots the main window: boot park event, offers begin/configure/ack, title, show", async () => {
    const handle = boot("main");
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    await handle.barrier.roundtrip;
    expect(offers()).toEqual(["begin", "configure", "ack"]);
    // The heartbeat started with the boot and beats every 5 s.
    expect(beats()[0]).toMatchObject({ tick: 0, hidden: false, stalls: 0, perf_flags: expect.stringMatching(/^v40:[01]+$/) });
    await vi.advanceTimersByTimeAsync(5000);
    expect(beats().map((c) => c.tick)).toEqual([0, 1]);
    const acks = offerCalls().map((c) => (c.args as any).counters.boot_offer.generation);
    expect(acks.slice(1)).toEqual([42, 42]);
    expect(bootEvents()).toEqual([expect.objectContaining({ reload: "first_boot", flavor: "public", slot: 0, boot_id: handle.barrier.bootId })]);
    expect(title).toBe("Zentrova Desktop — zvd_1.0.663");
    expect(handle.barrier.steps.get("native_roundtrip")).toBe("resolved");
    expect(order).toContain("show");
    expect(handle.marks.marks.map((m) => m.key)).toEqual(
      expect.arrayContaining(["settings_ready", "runtime_reinit", "theme_ready", "css_ready", "appearance_ready", "zoom_requested", "app_mounted", "display_callback"]),
    );
  });

  it("reports its marks once as the startup run, and records the calls timed before the recorder", async () => {
    (window as any).__keIpcSpanQueue = [["early_call", 3, 1]];
    const handle = boot("main");
    await vi.advanceTimersByTimeAsync(4000);
    await handle.shown;
    const runs = timingObservatoryStore.runs.filter((r) => r.scope === "app_startup");
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({ label: "Démarrage app" });
    expect(runs[0]!.marks.map((m) => m.key)).toEqual(expect.arrayContaining(["navigation", "main_module", "settings_ready", "app_mounted", "display_callback"]));
    expect((window as any).__keIpcSpanQueue).toEqual([]);
    expect((window as any).__keIpcCounts.webview_heartbeat.issued).toBeGreaterThan(0);
  });

  it("sends the pending spans and then the back end's flush when the page hides", async () => {
    const handle = boot("main", {}, { timing_persist_spans: () => null, timing_flush_spans: () => null, lifecycle_init: () => new Promise((r) => setTimeout(() => r(null), 1500)) });
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    // The page's lifecycle asks its summary once per page load: this slow call stands for it here.
    const slow = invoke("lifecycle_init");
    await vi.advanceTimersByTimeAsync(1600);
    await slow;
    window.dispatchEvent(new Event("pagehide"));
    await vi.advanceTimersByTimeAsync(0);
    const timing = shell.calls.map((c) => c.cmd).filter((c) => c.startsWith("timing_") && !c.endsWith("_cpu_snapshot"));
    // Earlier boots of this test page left their own listeners: each flushes after the one batch.
    expect(timing[0]).toBe("timing_persist_spans");
    expect(new Set(timing.slice(1))).toEqual(new Set(["timing_flush_spans"]));
    expect((shell.callsOf("timing_persist_spans")[0]!.args as any).args.spans.map((s: { name: string }) => s.name)).toEqual(["lifecycle_init"]);
  });

  it("measures the startup's CPU with the back end's snapshots", async () => {
    let reads = 0;
    const handle = boot("main", {}, { timing_process_cpu_snapshot: () => ({ cpuMs: (reads += 0.5), cycles: reads * 1e6 }), timing_webview_cpu_snapshot: () => null });
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("timing_process_cpu_snapshot").length).toBeGreaterThanOrEqual(2);
    expect(timingObservatoryStore.runs.find((r) => r.scope === "app_startup")?.cpuMs).toEqual(expect.any(Number));
  });

  it("sends no heartbeat from a chat window", async () => {
    const handle = boot("conv-1");
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    expect(shell.callsOf("webview_heartbeat")).toEqual([]);
    expect(order).toEqual(expect.arrayContaining(["mount", "show"]));
  });

  it.each([
    ["on", {}, ["mount", "hydrate"]],
    ["off", { zvd_cssConfig_v1: JSON.stringify({ perf_conv_meta_cache: 0 }) }, ["hydrate", "mount"]],
  ])("with the metadata cache %s, orders mount and hydration as %j", async (_m, file, expected) => {
    const handle = boot("main", file);
    await vi.advanceTimersByTimeAsync(2000);
    await handle.hydrated;
    expect(order.filter((s) => s === "mount" || s === "hydrate")).toEqual(expected);
    const useCache = (shell.callsOf("conv_load_meta_all")[0]!.args as any).useCache;
    expect(useCache).toBe(expected[0] === "mount");
  });

  it("still shows and acknowledges when the window service and hydration are missing", async () => {
    const handle = boot("main", {}, {
      "plugin:window|title": () => { throw "Command plugin:window|title not found"; },
      "plugin:window|show": () => { throw "Command plugin:window|show not found"; },
      "plugin:window|is_visible": () => { throw "Command plugin:window|is_visible not found"; },
      conv_load_meta_all: () => { throw "Command conv_load_meta_all not found"; },
    });
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    await handle.barrier.roundtrip;
    expect(offers()).toEqual(["begin", "configure", "ack"]);
    expect(console.warn).toHaveBeenCalledWith("[boot] titre runtime non mis à jour", "Command plugin:window|title not found");
    expect(console.warn).toHaveBeenCalledWith("[boot] window show failed", "Command plugin:window|show not found");
  });

  it("reports a recovered page", async () => {
    const handle = boot("main", {}, { webview_take_recovery_flag: () => true });
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    expect(bootEvents()).toEqual([expect.objectContaining({ reload: "recovered" })]);
  });

  it("applies the stored theme and pushes the search-index modes", async () => {
    const handle = boot("main", { zvd_theme: "dark" });
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(shell.callsOf("fts_set_reindex_mode").map((c) => c.args)).toEqual([{ delta: true }]);
    expect(shell.callsOf("fts_set_search_repair_worker").map((c) => c.args)).toEqual([{ on: true }]);
    expect(document.documentElement.getAttribute("data-perf-logo-glow")).toBe("lite");
    expect(document.documentElement.getAttribute("data-perf-turn-contain")).toBe("0");
  });

  it("pushes the speech helper's unload switch again after a failed push, at the next change or boot", async () => {
    let fail = true;
    const stt = {
      stt_local_set_idle_unload: ({ enabled }: { enabled: boolean }) => {
        if (fail) throw "stt helper busy";
        return enabled;
      },
    };
    let handle = boot("main", {}, stt);
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    expect(shell.callsOf("stt_local_set_idle_unload")).toHaveLength(1);
    fail = false;
    const change = () => window.dispatchEvent(new CustomEvent(CFG_CHANGED_EVENT, { detail: { key: "perf_other" } }));
    change();
    await vi.advanceTimersByTimeAsync(0);
    change();
    await vi.advanceTimersByTimeAsync(0);
    // Retried once after the failure, then held while the value stands.
    expect(shell.callsOf("stt_local_set_idle_unload").map((c) => c.args)).toEqual([{ enabled: true }, { enabled: true }]);
    shell.uninstall();
    handle = boot("main", {}, stt);
    await vi.advanceTimersByTimeAsync(2000);
    await handle.shown;
    // The value is in force: a later boot of the page does not push it again.
    expect(shell.callsOf("stt_local_set_idle_unload")).toHaveLength(0);
  });

  it("names the conversations of an interrupted save by their hydrated titles", async () => {
    const local = new MemoryStorage({ "zentrova.convSaveStalled": JSON.stringify({ at: 0, count: 1, oldestAgeMs: 20_000, convIds: ["c1"] }) });
    const handle = boot("main", {}, { conv_load_meta_all: () => [{ convId: "c1", title: "Budget vacances", messageCount: 2, savedAt: 5, lastMessageAt: 5, messageIndex: 0 }] }, local);
    await vi.advanceTimersByTimeAsync(2000);
    await handle.hydrated;
    expect(document.getElementById("ke-conv-save-stall-banner")?.textContent).toContain("Budget vacances");
    expect(listConversations().map((c) => c.convId)).toEqual(["c1"]);
  });

  it("the stall watchdog sees a conversation save that does not answer", async () => {
    const handle = boot("main", {}, { conv_save: () => new Promise(() => {}) });
    await vi.advanceTimersByTimeAsync(2000);
    await handle.hydrated;
    persistConversationBody({ version: 4, convId: "lent", title: "", messageIndex: 0, messages: [{ id: 1, type: "user", content: "x", receivedAt: 1 }], nextMsgId: 2, savedAt: 1 });
    await vi.advanceTimersByTimeAsync(25_000);
    expect(document.getElementById("ke-conv-save-stall-banner")?.textContent).toContain("Sauvegarde bloquée : 1 écriture");
    expect(parkEvents().find((e) => e.event === "conv_save_stalled")).toMatchObject({ conv_ids: ["lent"] });
  });
});
