// Side-by-side panels: several tabs next to each other, one broadcast input or a composer each.
export { PanelsState, panelLabelAt, clampPanelWidth, panelFlex, VS_VERSION_LABEL, MIN_PANEL_WIDTH, MAX_PANEL_WIDTH, type InputMode, type PanelTabs, type PanelWorktree } from "./panelsState.svelte";
export { panelsState, installPanels } from "./panels.svelte";
export { default as PanelsChrome } from "./PanelsChrome.svelte";
