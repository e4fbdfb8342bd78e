// The cards drawn in the transcript for tool calls and for what waits on the user.
import { lazyPart } from "$lib/ui";
import { timelineCardView } from "$features/timeline";

/** The tool and question cards (with the step-tree card some of them hold); the transcript draws
 *  them through `LazyView` once loaded. */
export const toolCards = lazyPart("Cartes d'outils", () => Promise.all([import("./cards"), timelineCardView.load()]).then(([cards]) => cards));

export * from "./toolView";
export * from "./toolDisplay";
export * from "./lineDiff";
export * from "./approval";
export * from "./approvalKeys";
export * from "./askUser";
export * from "./escalation";
export { tailOf } from "./liveTail";
export { toolViewState, expandAllTools, collapseAllTools } from "./viewStates.svelte";
export { default as SystemLine } from "./SystemLine.svelte";
export { default as ScrollBottomButton } from "./ScrollBottomButton.svelte";
export * from "./resultView";
export { editDiffLayout, EDIT_DIFF_LAYOUT_KEY } from "./editDiffLayout.svelte";
export { setSubAgentLookup } from "./subAgentLookup";
export { diffViewer, type DiffViewerTarget } from "./diffViewerState.svelte";
export { default as RewindControl } from "./RewindControl.svelte";
