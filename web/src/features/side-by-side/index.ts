// Side-by-side panels: several tabs next to each other, one broadcast input or a composer each.
export { PanelsState, panelLabelAt, clampPanelWidth, panelFlex, VS_VERSION_LABEL, MIN_PANEL_WIDTH, MAX_PANEL_WIDTH, type InputMode, type PanelTabs, type PanelWorktree } from "./panelsState.svelte";
export { panelsState, installPanels } from "./panels.svelte";
export { default as PanelsChrome } from "./PanelsChrome.svelte";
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
