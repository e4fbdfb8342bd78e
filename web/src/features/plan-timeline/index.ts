// The plan timeline of the side panel.
export { default as PlanTimeline } from "./PlanTimeline.svelte";
export * from "./timeline";
