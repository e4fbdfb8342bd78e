// The tariff-coefficient panel of the side panel, over the tariff engine.
export { default as TariffPanel } from "./TariffPanel.svelte";
export { TariffPanelState, tariffPanel, MODEL_HEADER, COEFS_OPEN_EVENT, GRID_METRICS, type PanelView, type GridView, type ChoiceField, type DatabaseRow, type DropMessage } from "./tariffPanel.svelte";
export { frNumber, frFixed, frEuros, frSigned } from "./format";
