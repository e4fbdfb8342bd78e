// The boot of the main module of index.html: a fixed sequence that restores settings, theme
// and conversations, mounts the application root, shows the window and, in the window "main",
// acknowledges the boot to the back end. Every step that can fail is caught and logged.
import { initSettings, settings } from "$lib/settings";
import { reinitTts, stopSpeech } from "$features/speech";
import { applyCssVars, loadCfg, cfgValue, isPerfToggleOn, resetPerfToggleCache, installPerfToggleWatch, perfValueIsOn, CFG_CHANGED_EVENT } from "$lib/tuning";
import { installIpcBreadcrumbs, initScrubHome, installConsoleCapture, installAppBlackBox, recordPageParkEvent } from "$lib/diagnostics";
import { loadRuntimeAppIdentity } from "$lib/appIdentity";
import {
  installIpcSpanRecorder,
  installBackendCpuClock,
  installLongTaskObserver,
  longTaskSupported,
  flushSpansOnUnload,
  loadUserTimingStats,
  startCpuScope,
  finishCpuScope,
  timingObservatoryPush,
} from "$lib/timing";
import { installMainThreadStallDetector, registerWakeFamily, startWebviewHeartbeat, takeRecoveryFlag } from "$lib/liveness";
import type { ShellWindow } from "$lib/bridge";
import { installBootIdentity } from "./bootId.ts";
import { BootBarrier } from "./barrier.ts";
import { BootMarks, BootSteps } from "./marks.ts";
import { computeReloadKind } from "./reloadKind.ts";
import { runtimeTitle } from "./title.ts";
import { applyStoredTheme, applyStoredTextMetrics, applyPerfRootAttributes, applyVisibilityClasses, storedZoom } from "./appearance.ts";
import {
  StallWatchdog,
  interruptionBannerParts,
  readStallRecord,
  saveStallSource,
  type ConversationInfo,
  type StallRecord,
} from "./saveStall.ts";
import { removeStallBanner, showStallBanner } from "./banner.ts";
import { setSaveStallSource } from "./saveStall.ts";
import {
  chatApiBase,
  configureChatPorts,
  ensureImagesMigrated,
  getConversationMeta,
  hydrateConversationsFromDisk,
  listInFlightSaves,
  prepareConversationRestore,
  beginLegacyMigration,
  primedApiKey,
  runImagesGc,
  worstRecentSaveLatency,
} from "$features/chat";
import { imageStore } from "$features/images";
import { configureProjectPorts } from "$features/projects";
import { reportPageError } from "$features/agent-guards";
import { startPageErrorReporting } from "$features/my-reports";
import { installMainDictation, takeDictationSnapshots } from "$features/dictation-door";
import { pageLifecycle } from "$features/lifecycle";

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface BootEnv {
  label: string;
  invoke: Invoke;
  window: ShellWindow;
  session: Storage;
  local: Storage;
  mountRoot: (target: HTMLElement) => void;
  now?: () => number;
  raf?: (cb: () => void) => void;
  /** Installs the page's network-audit recorder before anything else sends. */
  installNetworkAudit?: () => void;
  /** Re-arms the stored self-wakes and delivers fired ones to their conversations. */
  startSelfWakes?: () => void;
  /** Conversation metadata and titles once hydrated (the conversation store provides them). */
  conversationInfo?: (convId: string) => ConversationInfo | undefined;
  /** Chunks the first view draws with, fetched from the start of the boot and awaited before the mount. */
  firstViewChunks?: () => Promise<unknown>;
  /** Runs once the mounted root's first frame was displayed. */
  onDisplayed?: () => void;
}

export interface BootHandle {
  barrier: BootBarrier;
  marks: BootMarks;
  /** Settles when the window was shown (or its show failed). */
  shown: Promise<void>;
  /** Settles when the hydration ran, whatever its mode. */
  hydrated: Promise<void>;
}

const DISPLAY_FALLBACK_MS = 1500;

function onceAfterPaint(raf: (cb: () => void) => void, run: (how: "raf" | "fallback_timeout") => void, onFirstFrame?: () => void): void {
  let done = false;
  const fire = (how: "raf" | "fallback_timeout") => {
    if (done) return;
    done = true;
    run(how);
  };
  raf(() => {
    onFirstFrame?.();
    raf(() => fire("raf"));
  });
  setTimeout(() => fire("fallback_timeout"), DISPLAY_FALLBACK_MS);
}

const errText = (err: unknown) => (typeof err === "string" ? err : err instanceof Error ? err.message : JSON.stringify(err));

export function runMainBoot(env: BootEnv): BootHandle {
  const isMain = env.label === "main";
  const invoke = env.invoke;
  const raf = env.raf ?? ((cb: () => void) => void requestAnimationFrame(() => cb()));
  const warn = (...args: unknown[]) => console.warn(...args);

  // 1. Network audit first, so that every later request is recorded.
  try {
    env.installNetworkAudit?.();
  } catch (err) {
    warn("[boot] installNetworkAudit failed", err);
  }

  // 2-3. Marks, boot identity, barrier.
  const marks = new BootMarks(env.now);
  const started = marks.mark("main_module");
  warn(`[boot-js] main exécuté · +${started}ms depuis navigation`);
  const identity = installBootIdentity();
  warn(`[boot-js] boot_id=${identity.id}`);
  const barrier = new BootBarrier(identity.id, {
    isMain,
    invoke,
    windowVisible: () => env.window.isVisible(),
  });
  barrier.mark("main_module", "resolved");

  // 4. Early page services; the command calls timed so far are recorded now.
  installIpcBreadcrumbs();
  installIpcSpanRecorder();
  installBackendCpuClock();
  void initScrubHome();
  installConsoleCapture();
  installAppBlackBox();
  installPerfToggleWatch();
  installWindowFocusState();
  applyPerfRootAttributes();
  window.addEventListener(CFG_CHANGED_EVENT, () => applyPerfRootAttributes());

  let resolveShown!: () => void;
  const shown = new Promise<void>((r) => (resolveShown = r));
  let resolveHydrated!: () => void;
  const hydrated = new Promise<void>((r) => (resolveHydrated = r));

  const steps = new BootSteps(env.now);
  void (async () => {
    const firstViewChunks = env.firstViewChunks ? steps.time("first_view_chunks", env.firstViewChunks()) : null;
    // 5. Why this page booted. Its two questions and the settings' load (phase "settings" below
    // waits for it) go to the back end at once: none needs another's answer.
    const settingsLoad = steps.time(
      "settings",
      initSettings().then(
        () => null,
        (err: unknown) => err ?? new Error("initSettings failed"),
      ),
    );
    // The restore phase's migration leaves with them; the phase still waits for it in its place.
    beginLegacyMigration();
    const [reload, recovered] = await Promise.all([
      steps.time("reload_kind", computeReloadKind({ isMain, invoke, session: env.session, local: env.local })),
      steps.time("recovery_flag", takeRecoveryFlag(invoke)),
    ]);
    recordPageParkEvent("boot", { boot_id: identity.id, reload: recovered ? "recovered" : reload.kind });

    // 7. The main window's heartbeat to the web-view watch; in every window the stall probe,
    // where the page cannot see long tasks.
    if (isMain) startWebviewHeartbeat(invoke);
    installMainThreadStallDetector({ longTasksObserved: longTaskSupported });

    // 8. Page-visibility classes.
    applyVisibilityClasses();
    document.addEventListener("visibilitychange", applyVisibilityClasses);
    window.addEventListener(CFG_CHANGED_EVENT, applyVisibilityClasses);

    // 9. Conversation-save stall watchdog (main only), over the persistence's saves in flight.
    let stallRecord: StallRecord | null = null;
    if (isMain) {
      setSaveStallSource({
        pendingSaves: () => listInFlightSaves().map((s) => ({ convId: s.convId, requestedAt: s.issuedAt })),
        worstRecentSaveMs: worstRecentSaveLatency,
      });
      stallRecord = readStallRecord(env.local);
      const watchdog = new StallWatchdog({
        source: saveStallSource,
        local: env.local,
        recordParkEvent: recordPageParkEvent,
        showBanner: (text) => void showStallBanner([{ text }]),
        removeBanner: removeStallBanner,
      });
      registerWakeFamily("conv_save_watchdog", () => watchdog.tick(Date.now()));
    }

    // 10. Long main-thread tasks become park events where the browser reports them.
    installLongTaskObserver();

    // 11. Phase "settings".
    barrier.mark("settings", "before");
    const settingsFailure = await settingsLoad;
    if (settingsFailure) warn("[boot] initSettings failed", settingsFailure);
    resetPerfToggleCache();
    barrier.configure(isPerfToggleOn("perf_boot_offer_gate"));
    marks.mark("settings_ready");
    barrier.mark("settings", "resolved");
    // The user's answer to the error-report question is known from here.
    startPageErrorReporting();

    // 12. Runtime states kept in settings.
    pushSttIdleUnload(invoke);
    reinitTts();
    installSpeechStopKey();
    marks.mark("runtime_reinit");

    // 13. Theme, then the tuning variables.
    applyStoredTheme();
    marks.mark("theme_ready");
    applyCssVars(loadCfg());
    marks.mark("css_ready");

    // 14. Search-index modes, pushed again when their setting changes; text metrics.
    installSearchIndexModes(invoke);
    applyStoredTextMetrics();
    marks.mark("appearance_ready");

    // 15. Zoom.
    const zoom = storedZoom();
    if (zoom !== 1) env.window.setZoom(zoom).catch((err) => warn("[boot] zoom non appliqué", err));
    marks.mark("zoom_requested");

    // 16. Without waiting: the user's timing statistics once the key is known; the lifecycle summary.
    void loadUserTimingStats({ apiBase: () => chatApiBase, apiKey: primedApiKey });
    void pageLifecycle.init();

    // 17. Phase "restore": the images and the legacy conversations move out of page storage.
    configureChatPorts({ images: imageStore, reportErrorCheckpoint: reportPageError, takeDictationSnapshots });
    configureProjectPorts({
      timing: {
        recordTimingFlow: (flow, label, flowMarks, opts) => void timingObservatoryPush(flow, label, flowMarks, opts),
        sampleCpu: (flow) => {
          const scope = startCpuScope(flow);
          return { finish: () => finishCpuScope(scope) };
        },
      },
    });
    installMainDictation(() => import("$features/dictation").then((m) => m.mainWindowDictation));
    // The clean-up waits for the hydration so that it reads the conversations after the restore.
    void ensureImagesMigrated()
      .then(() => hydrated)
      .then(() => runImagesGc())
      .catch(() => {});
    barrier.mark("restore", "before");
    try {
      await steps.time("restore", prepareConversationRestore());
    } catch (err) {
      warn("[boot] prepareConversationRestore failed", err);
    }
    barrier.mark("restore", "resolved");
    const conversationInfo = env.conversationInfo ?? ((id: string) => getConversationMeta(id) ?? undefined);

    // 18. Hydration: before mounting without the metadata cache, after the first display with it.
    const deferred = isPerfToggleOn("perf_conv_meta_cache");
    const mode = deferred ? "ON" : "OFF";
    const hydrate = async () => {
      barrier.mark("hydration", "before");
      warn(`[boot-js] Conversations démarrées · +${marks.elapsed()}ms · mode=${mode}`);
      try {
        await steps.time("hydration", hydrateConversationsFromDisk());
        marks.mark("conversations_ready");
        window.dispatchEvent(new CustomEvent("zentrova:conversations-hydrated"));
        if (stallRecord) showInterruption(stallRecord, conversationInfo);
      } catch (err) {
        warn("[boot] hydrateConversationsFromDisk failed", err);
      }
      warn(`[boot-js] Conversations prêtes · +${marks.elapsed()}ms · mode=${mode}`);
      barrier.mark("hydration", "resolved");
      resolveHydrated();
    };
    if (!deferred) await hydrate();

    // Self-wakes stored before a reload fire again, and every fired wake reaches its tab.
    try {
      env.startSelfWakes?.();
    } catch (err) {
      warn("[boot] self-wakes failed", err);
    }

    try {
      await firstViewChunks;
    } catch (err) {
      warn("[boot] first view chunks failed", errText(err));
    }

    // 19. Phase "mount", synchronous.
    barrier.mark("mount", "before");
    try {
      const target = document.getElementById("app");
      if (!target) throw new Error("#app missing");
      steps.time("mount", () => env.mountRoot(target));
      marks.mark("app_mounted");
      barrier.mark("mount", "resolved");
    } catch (err) {
      warn("[boot] mount failed", err);
      barrier.mark("mount", "rejected");
    }

    // 21.
    warn(`[boot-js] App montée · +${marks.elapsed()}ms depuis navigation`);
    // Each step's own time, so that a slower one shows in the log.
    warn(`[boot-js] Étapes avant montage · ${steps.summary()}`);
    pageLifecycle.checkpoint("app_mounted");

    // 22.
    const startupCpu = startCpuScope("app_startup");

    // 23. Display callback.
    onceAfterPaint(
      raf,
      (how) => {
        barrier.mark("postpaint_callback", "resolved");
        marks.mark("display_callback", how === "raf" ? "Callback rAF" : "Timeout affichage");
        warn(`[boot-js] Fenêtre prête · +${marks.elapsed()}ms`);
        const startupMarks = [...marks.marks];
        void finishCpuScope(startupCpu).then((cpuMs) => timingObservatoryPush("app_startup", "Démarrage app", startupMarks, { cpuMs }));
        try {
          env.onDisplayed?.();
        } catch (err) {
          warn("[boot] onDisplayed failed", err);
        }
        if (deferred) void hydrate();
      },
      () => void marks.mark("first_frame"),
    );

    // 24. Window title, then showing the window.
    void (async () => {
      try {
        barrier.mark("window_import", "resolved");
        const runtime = await barrier.observe("window_identity", loadRuntimeAppIdentity());
        const current = await barrier.observe("window_title_read", env.window.title());
        await barrier.observe("window_title_write", env.window.setTitle(runtimeTitle(current, runtime.version)));
      } catch (err) {
        warn("[boot] titre runtime non mis à jour", errText(err));
      }
    })();
    onceAfterPaint(raf, async () => {
      barrier.mark("show_callback", "resolved");
      barrier.mark("show", "before");
      try {
        await env.window.show();
      } catch (err) {
        warn("[boot] window show failed", errText(err));
      }
      barrier.mark("show", "resolved");
      resolveShown();
    });

    // 25. When the page goes away: the page's pending spans, then the back end's flush.
    const flush = () => void flushSpansOnUnload();
    window.addEventListener("pagehide", flush);
    window.addEventListener("beforeunload", flush);
  })().catch((err) => warn("[boot] boot sequence failed", err));

  return { barrier, marks, shown, hydrated };
}

function showInterruption(record: StallRecord, info: BootEnv["conversationInfo"]): void {
  showStallBanner(interruptionBannerParts(record, (id) => info?.(id)), (convId) =>
    window.dispatchEvent(new CustomEvent("zentrova:open-conversation", { detail: { convId } })),
  );
}

function installWindowFocusState(): void {
  const root = document.documentElement;
  const apply = () => root.classList.toggle("ke-window-blurred", !document.hasFocus());
  window.addEventListener("focus", apply);
  window.addEventListener("blur", apply);
  apply();
}

// The value in force in the back end; one listener for every boot of this page.
let sttUnloadPushed: boolean | null = null;
let sttUnloadInvoke: Invoke | null = null;
function pushSttIdleUnload(invoke: Invoke): void {
  const first = sttUnloadInvoke === null;
  sttUnloadInvoke = invoke;
  const push = () => {
    const enabled = perfValueIsOn(cfgValue("perf_stt_helper_unload"));
    if (enabled === sttUnloadPushed) return;
    sttUnloadPushed = enabled;
    sttUnloadInvoke!("stt_local_set_idle_unload", { enabled }).catch((err) => {
      // Not in force: the next settings change or boot pushes it again.
      if (sttUnloadPushed === enabled) sttUnloadPushed = null;
      console.warn("[stt-local] régime de déchargement non poussé :", errText(err).slice(0, 160));
    });
  };
  push();
  if (first) window.addEventListener(CFG_CHANGED_EVENT, push);
}

let speechKeyInstalled = false;
function installSpeechStopKey(): void {
  if (speechKeyInstalled) return;
  speechKeyInstalled = true;
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "Escape" && !e.repeat) void stopSpeech();
    },
    { capture: true },
  );
}

function installSearchIndexModes(invoke: Invoke): void {
  let lastDelta: boolean | null = null;
  const pushDelta = () => {
    const delta = perfValueIsOn(cfgValue("perf_fts_delta_reindex"));
    if (delta === lastDelta) return;
    lastDelta = delta;
    invoke("fts_set_reindex_mode", { delta }).catch(() => {});
  };
  const pushRepair = () => {
    invoke("fts_set_search_repair_worker", { on: perfValueIsOn(cfgValue("perf_fts_search_repair_worker")) }).catch(() => {});
  };
  pushDelta();
  pushRepair();
  window.addEventListener(CFG_CHANGED_EVENT, (e) => {
    const key = (e as CustomEvent<{ key?: string }>).detail?.key;
    if (key === "perf_fts_delta_reindex") pushDelta();
    if (key === "perf_fts_search_repair_worker") pushRepair();
  });
}
