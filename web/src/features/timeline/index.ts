// Step timelines: the step tree and its timing, the bench's progress markers, and their views.
export * from "./timelineModel";
export * from "./benchProgress";
export { default as StepTimeline } from "./StepTimeline.svelte";
export { default as TimelineCard } from "./TimelineCard.svelte";
export * from "./buildRecognition";
export * from "./buildProgress";
