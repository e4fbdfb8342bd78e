// The repair-session dashboard ("chronos") and its shared merge queue.
export { default as RepairDashboard } from "./RepairDashboard.svelte";
export * from "./dashboard";
export { DashboardState, readSharedQueue, defaultSources, QUEUE_PATH, NO_KEY_TEXT, type DashboardSources } from "./dashboardState.svelte";
