// The guided tour: three chapters of steps over the live interface, its automatic first start,
// the sidebar's replay, the chat's send gate and the project menu's demonstration folder.
// Loaded at its first opening.
import { lazyPart } from "$lib/ui";
export const guidedTourOverlay = lazyPart("Visite guidée", () => import("./GuidedTourOverlay.svelte").then((m) => m.default));
export { createWindowTour, installGuidedTour, WELCOME_REPLAY_EVENT, type DictationLike } from "./install";
export { GuidedTour, guidedTour, tourSendGate, type TourShellBridge, type TourStore, type TourTabs, type MainView, type ProjectMenuState } from "./tour.svelte";
export { createTourDemoFolder, isTourDone, markTourDone, tourMarkerPath, DEMO_FOLDER_EXHAUSTED } from "./files";
export { TOUR_STEPS, CHAPTERS, type TourStep, type ChapterId } from "./steps";
