// Side-by-side panels: several tabs next to each other, one broadcast input or a composer each.
import { lazyPart } from "$lib/ui";
export { PanelsState, panelLabelAt, clampPanelWidth, panelFlex, VS_VERSION_LABEL, MIN_PANEL_WIDTH, MAX_PANEL_WIDTH, type InputMode, type PanelTabs, type PanelWorktree } from "./panelsState.svelte";
export { panelsState, installPanels } from "./panels.svelte";
import { loadStepAligner } from "./panels.svelte";
// The panels' own bars load the first time the panels open.
export const panelsChrome = lazyPart("Panneaux côte à côte", () =>
  Promise.all([import("./PanelsChrome.svelte"), loadStepAligner()]).then(([m]) => m.default),
);
export const panelHeader = lazyPart("En-tête de panneau", () => import("./PanelHeader.svelte").then((m) => m.default));
export const panelsStatusline = lazyPart("Barre d'état des panneaux", () => import("./PanelsStatusline.svelte").then((m) => m.default));
export { PanelActivity, activityView, activitySignature, panelTitle, commonProject, ACTIVE_FOR_MS } from "./panelHeader";
export { holdButton, resumeLabel, widthHandleLabel, storedPanelWidth, VS_RAILS_KEY } from "./panelControls";
export { default as PanelsResume } from "./PanelsResume.svelte";
export { panelEntries, messagesSignature, alignedRows, alignGaps, followScroll, setStepAligner, stepAligner, type AlignEntry, type StepAligner } from "./panelSync";
export { LinkedPanels, linkOptions, type LinkOptions } from "./linkedPanels";
export {
  parseMultiVariantLaunch,
  variantChildCommand,
  verificationScript,
  launchVariants,
  broadcast,
  broadcastCheck,
  isBroadcastTarget,
  updateSelection,
  variantLetter,
  DEFAULT_VARIANT_MODEL,
  VS_BROADCAST_EVENT,
  type MultiVariantLaunch,
  type LaunchDeps,
  type LaunchResult,
  type BroadcastDetail,
} from "./variantLaunch";
export { multiVariantPorts, launchDeps } from "./launch";
export { scrollMoreValue, trackScrollEdges, installScrollEdges, SCROLL_MORE_TARGET } from "./scrollEdges";
