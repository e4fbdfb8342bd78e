// The window's tour as the application root holds it from the start: inactive, and loaded at its
// first start (the sidebar's replay, or the automatic start on a fresh installation). Until then
// the chat's send gate lets every message pass, as an inactive tour does.
import { currentLabel } from "$lib/bridge";
import { lazyPart, loadPart } from "$lib/ui";
import type { GuidedTour } from "./tour.svelte";
import { activeStoreOf, type DictationLike, type TourShellBridge, type TourStore, type TourTabs } from "./tourPorts";
import { autoStartTour } from "./autoStart";
import { isTourDone } from "./files";
import { inputRow } from "./dom";

export const WELCOME_REPLAY_EVENT = "zentrova:welcome-replay";

// Reactive, so that a view that read it before the tour loaded follows the tour once it is in.
let installed = $state.raw<GuidedTour | null>(null);

/** The window's tour once loaded; the chat's send gate reads it. */
export function setGuidedTour(tour: GuidedTour | null): void {
  installed = tour;
}
export const guidedTour = (): GuidedTour | null => installed;

/** The send flow's tour gate for a tab's store. */
export function tourSendGate(store: TourStore, text: string): "pass" | "scripted" | "refused" {
  return installed ? installed.sendGate(store, text) : "pass";
}

const tourBuilder = lazyPart("Visite guidée", () => import("./install"));

export class WindowTour {
  /** The tour itself, once its first start loaded it. */
  loaded = $state<GuidedTour | null>(null);
  #pending: Promise<GuidedTour> | null = null;

  constructor(
    private readonly build: () => Promise<GuidedTour>,
    private readonly report: (text: string) => void,
  ) {}

  get active(): boolean {
    return this.loaded?.active ?? false;
  }
  get revealSidebar(): boolean {
    return this.loaded?.revealSidebar ?? false;
  }
  get offersDemoFolder(): boolean {
    return this.loaded?.offersDemoFolder ?? false;
  }
  get wantsWelcomeApps(): boolean {
    return this.loaded?.wantsWelcomeApps ?? false;
  }

  /** Starts the tour, loading it first; a tour that cannot load says so and can be asked again. */
  async start(): Promise<void> {
    try {
      this.#pending ??= this.build().then((tour) => {
        setGuidedTour(tour);
        return (this.loaded = tour);
      });
      (await this.#pending).start();
    } catch (err) {
      this.#pending = null;
      this.report(err instanceof Error ? err.message : String(err));
    }
  }

  dispose(): void {
    this.loaded?.dispose();
    if (installed === this.loaded) setGuidedTour(null);
  }
}

/** The window's tour over the live page; `report` shows a tour that could not load. */
export function createWindowTour(bridge: TourShellBridge, tabs: TourTabs, microphone: () => DictationLike, report: (text: string) => void): WindowTour {
  return new WindowTour(async () => (await loadPart(tourBuilder)).buildGuidedTour(bridge, tabs, microphone), report);
}

/** Listens for the replay and starts the tour on a fresh installation; returns the teardown. */
/** `held`: another first-run dialog is open; the automatic start waits until it is answered. */
export function installGuidedTour(tour: WindowTour, tabs: TourTabs, held: () => boolean = () => false): () => void {
  const onReplay = () => void tour.start();
  window.addEventListener(WELCOME_REPLAY_EVENT, onReplay);
  const stopAuto = autoStartTour({
    windowLabel: currentLabel,
    isTourDone: () => isTourDone(),
    ready: () => {
      const store = activeStoreOf(tabs);
      return !!store && store.messages.length === 0 && !store.pendingUserChoice && inputRow() !== null;
    },
    start: () => void tour.start(),
    held,
    frame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    setTimer: (cb, ms) => window.setTimeout(cb, ms),
    clearTimer: (id) => window.clearTimeout(id),
  });
  return () => {
    stopAuto();
    window.removeEventListener(WELCOME_REPLAY_EVENT, onReplay);
    tour.dispose();
  };
}
