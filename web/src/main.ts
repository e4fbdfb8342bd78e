import "./styles/base.css";
import "./styles/boot.css";
import { invoke, listen, getCurrentWindow, currentLabel, shellHttpFetch, appDataDir, setCallCoalescing, holdCallsUntil } from "$lib/bridge";
import { recordPageParkEvent, reportManualError } from "$lib/diagnostics";
import { isPerfToggleOn } from "$lib/tuning";
import { runMainBoot } from "$features/boot";
import { mountAppRoot } from "$features/app-root";
import { installNetworkAudit, configureNetworkAudit } from "$features/network-audit";
import { setParkEventRecorder, setPerfToggleReader, STORAGE_KEYS } from "$features/chat";
import { setHeavyResultsFolder, startSelfWakes } from "$features/agent-loop";
import { loadMarkdownRenderer, reinitTldr } from "$features/markdown";
import { installGlobalShortcutSync } from "$lib/keybindings";
import { configureDictationQuota, hasMicrophoneConsent, listenQuotaRefreshRequests } from "$features/dictation-door";
import { reportPageError, reportUserFacingError } from "$features/agent-guards";
import { afterNextFrame, afterNextFrameOr, holdSecondaryParts } from "$lib/ui";

// The boot's calls go out together, each turn's in one request, until the window is shown and
// the conversations are hydrated.
setCallCoalescing(true);

// The chat reads the real toggles and journals with the page's context; cut tool results land
// where the search tool can find them again.
setPerfToggleReader(isPerfToggleOn);
setParkEventRecorder(recordPageParkEvent);
appDataDir()
  .then((dir) => setHeavyResultsFolder(`${dir.replace(/\/+$/, "")}/session_state/heavy_tool_results`))
  .catch((err) => console.warn("[boot-js] app data folder unknown:", err));

const prefetchRenderer = () => void loadMarkdownRenderer().catch((err) => console.warn("[boot-js]", err instanceof Error ? err.message : String(err)));
function whenIdle(run: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 200);
}

// Settled once the composer's mark is set (or given up); the renderer is fetched after it.
let composerMarked: Promise<void> = Promise.resolve();

const boot = runMainBoot({
  label: currentLabel(),
  invoke,
  window: getCurrentWindow(),
  session: sessionStorage,
  local: localStorage,
  // Once the settings are hydrated: the short-answer mode as stored, and the main window keeps the
  // system-wide shortcuts in step with their bindings.
  mountRoot: (target) => {
    reinitTldr();
    if (currentLabel() === "main") {
      installGlobalShortcutSync(invoke, { pressAllowed: hasMicrophoneConsent, report: (scope, code, message) => void reportUserFacingError(scope, new Error(message), { code }) });
      // The dictation popup asks this window to read the balance again after its dictations.
      configureDictationQuota({ report: (code, message) => reportPageError(code, message, null) });
      void listenQuotaRefreshRequests((event, cb) => listen(event, cb));
    }
    // The calls the mount issues leave once its first frame has painted (or after a short bound,
    // where the page draws no frame): none of their answers' work runs ahead of that frame.
    holdCallsUntil(new Promise<void>((done) => afterNextFrameOr(500, done)));
    const showSecondaryParts = holdSecondaryParts();
    mountAppRoot(target);
    composerMarked = markComposerReady();
    // The rest of the first view mounts after the frame that follows the composer's: the tasks
    // queued at that frame's paint (the composer taking the focus, a key pressed) go first.
    afterNextFrameOr(500, () => afterNextFrameOr(500, showSecondaryParts));
  },
  startSelfWakes,
  // A restored conversation shows its messages formatted from the first frame; a fresh one
  // fetches the renderer once the composer is ready.
  firstViewChunks: () => (localStorage.getItem(STORAGE_KEYS.activeConvId) ? loadMarkdownRenderer() : Promise.resolve()),
  onDisplayed: () => void composerMarked.then(() => whenIdle(prefetchRenderer)),
  installNetworkAudit: () => {
    configureNetworkAudit({ perfExcludeIpc: () => isPerfToggleOn("perf_network_audit_exclude_ipc"), shellHttpFetch, reportManualError });
    installNetworkAudit();
  },
});
void Promise.all([boot.shown, boot.hydrated]).then(() => setCallCoalescing(false));

// The start-up benchmark's mark: the composer is mounted and can take the focus, and the frame that
// shows it has painted. Looked for after each frame for a few seconds, in case a first-start dialog
// comes first.
function markComposerReady(): Promise<void> {
  return new Promise((done) => {
    const deadline = performance.now() + 5000;
    const look = () => {
      const field = document.querySelector<HTMLTextAreaElement>('[aria-label="Zone de saisie chat"] textarea');
      if (field && !field.disabled && field.isConnected) {
        performance.mark("zv-composer-ready");
        done();
      } else if (performance.now() < deadline) afterNextFrame(look);
      else done();
    };
    afterNextFrame(look);
  });
}
