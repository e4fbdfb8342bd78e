// The window's tour wired to the live page (the app root lends its tabs and microphone): the key
// bindings, the sidebar's replay and the automatic first start.
import { currentLabel } from "$lib/bridge";
import { keybindings } from "$lib/keybindings";
import { GuidedTour, activeStoreOf, setGuidedTour, type TourMicrophone, type TourShellBridge, type TourTabs } from "./tour.svelte";
import { autoStartTour } from "./autoStart";
import { isTourDone } from "./files";
import { anchors } from "./steps";

export const WELCOME_REPLAY_EVENT = "zentrova:welcome-replay";

/** The composer's dictation controller, as the tour uses it. */
export interface DictationLike {
  readonly available: boolean;
  start(origin: string): void | Promise<void>;
  stop(reason?: string): void;
  state(): string;
}

export function microphoneOf(mic: DictationLike): TourMicrophone {
  return {
    available: mic.available,
    idle: () => mic.state() === "idle",
    toggle: () => (mic.state() === "idle" ? void mic.start("button") : mic.stop("tour")),
    stop: () => mic.stop("tour"),
  };
}

/** The window's tour over the live page. */
export function createWindowTour(bridge: TourShellBridge, tabs: TourTabs, microphone: () => DictationLike): GuidedTour {
  return new GuidedTour({
    bridge,
    tabs,
    microphone: () => microphoneOf(microphone()),
    shortcutKeys: (action) => keybindings.format(action),
    frame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    setTimer: (cb, ms) => setTimeout(cb, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    markDemo: (view) => {
      if (view) document.documentElement.setAttribute("data-tour-demo", view);
      else document.documentElement.removeAttribute("data-tour-demo");
    },
  });
}

/** Makes it the window's tour, listens for the replay and starts it on a fresh installation; returns the teardown. */
/** `held`: another first-run dialog is open; the automatic start waits until it is answered. */
export function installGuidedTour(tour: GuidedTour, tabs: TourTabs, held: () => boolean = () => false): () => void {
  setGuidedTour(tour);
  const onReplay = () => tour.start();
  window.addEventListener(WELCOME_REPLAY_EVENT, onReplay);
  const stopAuto = autoStartTour({
    windowLabel: currentLabel,
    isTourDone: () => isTourDone(),
    ready: () => {
      const store = activeStoreOf(tabs);
      return !!store && store.messages.length === 0 && !store.pendingUserChoice && anchors.inputRow() !== null;
    },
    start: () => tour.start(),
    held,
    frame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
  });
  return () => {
    stopAuto();
    window.removeEventListener(WELCOME_REPLAY_EVENT, onReplay);
    tour.dispose();
    setGuidedTour(null);
  };
}
