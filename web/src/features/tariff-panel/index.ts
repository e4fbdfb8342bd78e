// The tariff-coefficient panel of the side panel, over the tariff engine; the panel, its state
// and the engine load at its first opening.
import { lazyPart } from "$lib/ui";
export const tariffPanelView = lazyPart("Coefficients tarifaires", () => import("./TariffPanel.svelte").then((m) => m.default));
export type { PanelView, GridView, ChoiceField, DatabaseRow, DropMessage } from "./tariffPanel.svelte";
