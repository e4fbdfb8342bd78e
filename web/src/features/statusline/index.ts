// The statusline under a tab's composer and its widgets.
export { default as StatusLine } from "./StatusLine.svelte";
export { statuslineParts } from "./lazyParts";
export type { StatusLineStore } from "./store";
export { recordStatuslineHabit, statuslineHabitStyle, readHabits, isUsual, HABITS_KEY, INITIAL_MODEL_KEY, type HabitKind } from "./habits";
export { describeCwd, cutLabel, type CwdDescription } from "./cwd";
export { rebuildRequestPayload, latestRecordedBreakdown, payloadGauge, payloadPartOf, type PayloadGauge, type PayloadPart } from "./payload";
export * from "./widgets";
export { updateIndicator, type UpdateIndicator } from "./updateIndicator";
