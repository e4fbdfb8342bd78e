// The guided tour: three chapters of steps over the live interface, its automatic first start,
// the sidebar's replay, the chat's send gate and the project menu's demonstration folder.
// Loaded at its first opening.
import { lazyPart } from "$lib/ui";
export const guidedTourOverlay = lazyPart("Visite guidée", () => import("./GuidedTourOverlay.svelte").then((m) => m.default));
export { createWindowTour, installGuidedTour, guidedTour, tourSendGate, WELCOME_REPLAY_EVENT, type WindowTour } from "./windowTour.svelte";
export type { GuidedTour } from "./tour.svelte";
export type { DictationLike, TourShellBridge, TourStore, TourTabs, MainView, ProjectMenuState } from "./tourPorts";
export { createTourDemoFolder, isTourDone, markTourDone, tourMarkerPath, DEMO_FOLDER_EXHAUSTED } from "./files";
export type { TourStep, ChapterId } from "./steps";
