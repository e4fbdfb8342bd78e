// The window's tour built over the live page (the app root lends its tabs and microphone): the
// key bindings, the frames and timers, the demo marker. Loaded at the tour's first start.
import { keybindings } from "$lib/keybindings";
import { GuidedTour } from "./tour.svelte";
import type { DictationLike, TourMicrophone, TourShellBridge, TourTabs } from "./tourPorts";

export function microphoneOf(mic: DictationLike): TourMicrophone {
  return {
    available: mic.available,
    idle: () => mic.state() === "idle",
    toggle: () => (mic.state() === "idle" ? void mic.start("button") : mic.stop("tour")),
    stop: () => mic.stop("tour"),
  };
}

export function buildGuidedTour(bridge: TourShellBridge, tabs: TourTabs, microphone: () => DictationLike): GuidedTour {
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
