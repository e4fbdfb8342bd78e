// The plan timeline of the side panel, the plan text format and the plans side panel's state.
export { default as PlanTimeline } from "./PlanTimeline.svelte";
export * from "./timeline";
export * from "./planText";
export { plansSidecar, PlansSidecar, REPAIR_PLAN_ID, type PlanConversation } from "./sidecar.svelte";
