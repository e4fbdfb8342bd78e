import { mount, tick } from "svelte";
import { initSettings } from "$lib/settings";
import { applyCssVars, loadCfg, onCfgOrThemeChange } from "$lib/tuning";
import { installIpcBreadcrumbs, installConsoleCapture } from "$lib/diagnostics";
import { invoke, listen, getCurrentWindow } from "$lib/bridge";
import { keybindings } from "$lib/keybindings";
import { primeSharedApiKey, primedApiKey } from "$features/chat";
import { reportUserFacingError } from "$features/agent-guards";
import { applyTextSizeAtBoot } from "$features/appearance";
import { readClipboardText, writeClipboardText } from "$features/markdown";
import {
  broadcastToWindow,
  createDictationPipeline,
  createVoiceController,
  getDictationUnionEnabled,
  getDictationWindowActions,
  getSttEngine,
  giveDictationKeyBack,
  installDictationKeyBack,
  loadSttEngine,
  paintDictationHighlight,
  paintDictationProvisional,
  removeDictationMirror,
  requestQuotaRefreshFromMain,
  setDictationWindowMode,
  type DictationSink,
} from "$features/dictation";
import DictationPopup from "./DictationPopup.svelte";
import { DictationPopupState, type PopupDeps } from "./popup.svelte";
import { createGlass, glassArgsOf } from "./glass";
import { installResize } from "./resize";

export { DictationPopupState, actionLabel, type PopupDeps } from "./popup.svelte";
export { createGlass, glassArgsOf } from "./glass";
export { installResize, resizedSize } from "./resize";

export const POINTER_MS = 1_500;
export const SHOW_READY_CAP_MS = 1_500;

/** Page parameters of the window address. */
export function popupParams(search: string): { front: boolean } {
  return { front: new URLSearchParams(search).get("front") !== "0" };
}

function applyTheme(choice: unknown): void {
  const root = document.documentElement;
  if (choice === "light" || choice === "dark") root.setAttribute("data-theme", choice);
  else root.removeAttribute("data-theme");
}

/** Any mouse move shows the drag handle and the action island for a while. */
function installPointerIndicator(): void {
  const root = document.documentElement;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const off = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    root.classList.remove("dp-pointer");
  };
  document.addEventListener("mousemove", () => {
    root.classList.add("dp-pointer");
    if (timer) clearTimeout(timer);
    timer = setTimeout(off, POINTER_MS);
  });
  document.addEventListener("mouseleave", off);
  document.addEventListener("visibilitychange", () => document.hidden && off());
}

/** After two frames, or the cap when frames do not come. */
function afterFirstPaint(): Promise<void> {
  return new Promise((resolve) => {
    const cap = setTimeout(resolve, SHOW_READY_CAP_MS);
    requestAnimationFrame(() => requestAnimationFrame(() => (clearTimeout(cap), resolve())));
  });
}

function popupDeps(field: () => HTMLTextAreaElement | null, glass: { send(force: boolean): void }): PopupDeps {
  const afterRender = (run: (el: HTMLTextAreaElement) => void) =>
    void tick().then(() => {
      const el = field();
      if (el) run(el);
    });
  return {
    invoke: (cmd, args) => invoke(cmd, args ?? {}),
    createController: (cb) =>
      createVoiceController({
        getApiKey: () => primedApiKey(),
        getEngine: getSttEngine,
        debugConsole: false,
        onDictationId: cb.onDictationId,
        onDelta: cb.onDelta,
        onRealtimeFinal: cb.onRealtimeFinal,
        onStop: cb.onStop,
        onPcmFrame: cb.onPcmFrame,
        onClip: cb.onClip,
        onAuditDeltas: cb.onAuditDeltas,
        onFinalizingChange: cb.onFinalizingChange,
        onError: cb.onError,
      }),
    createPipeline: (dictationId, s) => {
      const sink: DictationSink = {
        readText: () => s.readText(),
        takeRange: () => s.takeRange(),
        isConsumed: () => false,
        replaceRange: (a, b, text) => s.replaceRange(a, b, text),
        separateBoundaries: true,
        onHighlight: (ranges, ref) => s.onHighlight(ranges, ref),
        onUpdate: (u) => s.onUpdate(u),
        onOutcome: (result, outcome) => s.onOutcome(result, outcome),
        onUserFacingError: (message) => s.onUserFacingError(message),
      };
      return createDictationPipeline({ dictationId, sink });
    },
    readClipboard: () => readClipboardText(),
    writeClipboard: (text) => writeClipboardText(text),
    readActions: getDictationWindowActions,
    unionEnabled: getDictationUnionEnabled,
    reportError: (scope, message, code) => reportUserFacingError(scope, new Error(message), code ? { code } : {}).userMessage,
    requestQuotaRefresh: () => void requestQuotaRefreshFromMain(broadcastToWindow),
    windowModeOff: () => setDictationWindowMode(false),
    isVisible: () => getCurrentWindow().isVisible(),
    glass: (force) => glass.send(force),
    now: () => performance.now(),
    nextFrame: (cb) => requestAnimationFrame(() => cb()),
    paintProvisional: (start, end) => afterRender((el) => paintDictationProvisional(el, start, end)),
    paintHighlight: (ranges, text) => afterRender((el) => paintDictationHighlight(el, ranges, text)),
    clearPaint: () => afterRender((el) => removeDictationMirror(el)),
    focusField: () => afterRender((el) => el.focus()),
    scrollFieldToEnd: () => afterRender((el) => (el.scrollTop = el.scrollHeight)),
  };
}

/** The in-page voice keys, while the popup has the focus; the key-back rule runs first. */
function installVoiceKeys(popup: DictationPopupState): void {
  const ids = ["voiceToggle", "voiceTogglePick"];
  window.addEventListener("keydown", (e) => {
    if (!ids.some((id) => keybindings.matches(e, id))) return;
    if (e.defaultPrevented || giveDictationKeyBack(e)) return;
    e.preventDefault();
    popup.keyDown(e.code, e.repeat);
  });
  window.addEventListener("keyup", (e) => {
    if (popup.keyUp(e.code)) e.preventDefault();
  });
}

/** Starts the dictation popup page, in the order its window relies on. */
export async function startDictationPopup(target: HTMLElement, search: string = location.search): Promise<DictationPopupState> {
  installIpcBreadcrumbs();
  installConsoleCapture();
  const { front } = popupParams(search);
  // 1. The theme came from the address before the first paint; later changes follow.
  void listen("dictation-theme-changed", (e) => applyTheme(e.payload)).catch(() => {});
  // 2.
  installPointerIndicator();
  // 3.
  let fieldEl: HTMLTextAreaElement | null = null;
  const glass = createGlass((cmd, args) => invoke(cmd, args), () =>
    glassArgsOf(loadCfg(), getComputedStyle(document.documentElement).getPropertyValue("--dictation-popup-radius")),
  );
  const popup = new DictationPopupState(popupDeps(() => fieldEl, glass));
  popup.preparing = front;
  mount(DictationPopup, { target, props: { popup, onField: (el: HTMLTextAreaElement | null) => (fieldEl = el) } });

  let listenersReady = false;
  let readySent = false;
  const handshake = () => {
    if (readySent || !listenersReady || !popup.bootDone) return;
    readySent = true;
    void invoke("dictation_popup_ready").catch((err) => console.warn("[dictation-boot] dictation_popup_ready failed", err));
  };
  void Promise.all([
    listen<string>("global-shortcut:dictation", (e) => (e.payload === "released" ? popup.released() : void popup.pressed())),
    listen("dictation-popup:open-timing", () => {}),
  ]).then(
    () => ((listenersReady = true), handshake()),
    (err) => console.warn("[dictation-boot] listeners failed", err),
  );

  // 4.
  const shown = front
    ? afterFirstPaint().then(() => invoke("dictation_show_ready").then(() => {}, (err) => console.warn("[dictation-boot] dictation_show_ready failed", err)))
    : Promise.resolve();
  // 5.
  try {
    await initSettings();
  } catch (err) {
    console.warn("[dictation-boot] initSettings failed", err);
  }
  // 6.
  try {
    applyCssVars(loadCfg());
    glass.send(true);
    onCfgOrThemeChange(() => {
      applyCssVars(loadCfg());
      glass.send(false);
    });
  } catch (err) {
    console.warn("[dictation-glass] install failed", err);
  }
  try {
    const win = getCurrentWindow();
    installResize(document.body, {
      setSize: (width, height) => win.setSize(width, height),
      size: () => ({ width: window.innerWidth, height: window.innerHeight }),
      nextFrame: (run) => requestAnimationFrame(() => run()),
    });
  } catch (err) {
    console.warn("[dictation-resize] install failed", err);
  }
  // 7.
  keybindings.resetKeybindingCache();
  installDictationKeyBack();
  installVoiceKeys(popup);
  loadSttEngine();
  applyTextSizeAtBoot();
  // 8. The dictation socket needs the key from its first connection.
  try {
    await primeSharedApiKey();
  } catch (err) {
    console.warn("[dictation-boot] primeSharedApiKey failed", err);
  }
  // 9.
  await shown;
  popup.completeBoot(front);
  handshake();
  return popup;
}
