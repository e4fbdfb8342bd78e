// The side panel beside the chat and its table of panels.
export { default as SidePanel } from "./SidePanel.svelte";
export {
  sidePanel,
  SidePanelState,
  PANELS,
  DEFAULT_PANEL,
  SIDECAR_WIDTH_KEY,
  availablePanelIds,
  normalizePanelId,
  neighbourPanel,
  minWidthOf,
  releaseWidth,
  storedSidecarWidth,
  type PanelRow,
} from "./panels.svelte";
export { readDocumentsFolder, latestOnly, type DocumentsView } from "./documents";
