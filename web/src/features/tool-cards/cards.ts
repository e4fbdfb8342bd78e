// The cards themselves, loaded at the first transcript or question that draws one.
export { default as ToolCard } from "./ToolCard.svelte";
export { default as ToolActivityGroup } from "./ToolActivityGroup.svelte";
export { default as ApprovalFrame } from "./ApprovalFrame.svelte";
export { default as AskUserCard } from "./AskUserCard.svelte";
export { default as SandboxEscalationCard } from "./SandboxEscalationCard.svelte";
export { default as BashLiveView } from "./BashLiveView.svelte";
export { default as TimelineMessageCard } from "./TimelineMessageCard.svelte";
