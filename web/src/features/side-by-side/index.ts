// Side-by-side panels: several tabs next to each other, one broadcast input or a composer each.
// The window holds their state; their bars, links and launches load at the first opening.
import { lazyPart } from "$lib/ui";
export { panelFlex, type PanelsState, type InputMode, type PanelTabs, type PanelWorktree } from "./panelsState.svelte";
export { panelsState } from "./windowPanels";
export { installPanels } from "./panels.svelte";
import { loadStepAligner } from "./panels.svelte";
// The panels' own bars load the first time the panels open.
export const panelsChrome = lazyPart("Panneaux côte à côte", () =>
  Promise.all([import("./PanelsChrome.svelte"), loadStepAligner()]).then(([m]) => m.default),
);
export const panelHeader = lazyPart("En-tête de panneau", () => import("./PanelHeader.svelte").then((m) => m.default));
export const panelsStatusline = lazyPart("Barre d'état des panneaux", () => import("./PanelsStatusline.svelte").then((m) => m.default));
export { default as PanelsResume } from "./PanelsResume.svelte";
