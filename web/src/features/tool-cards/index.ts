// The cards drawn in the transcript for tool calls and for what waits on the user.
export * from "./toolView";
export * from "./toolDisplay";
export * from "./lineDiff";
export * from "./approval";
export * from "./approvalKeys";
export * from "./askUser";
export * from "./escalation";
export { tailOf } from "./liveTail";
export { toolViewState, expandAllTools, collapseAllTools } from "./viewStates.svelte";
export { default as ToolCard } from "./ToolCard.svelte";
export { default as ToolActivityGroup } from "./ToolActivityGroup.svelte";
export { default as ApprovalCard } from "./ApprovalCard.svelte";
export { default as ApprovalFrame } from "./ApprovalFrame.svelte";
export { default as AskUserCard } from "./AskUserCard.svelte";
export { default as SandboxEscalationCard } from "./SandboxEscalationCard.svelte";
export { default as DiffLines } from "./DiffLines.svelte";
