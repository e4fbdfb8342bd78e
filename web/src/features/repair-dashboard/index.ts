// The repair-session dashboard ("chronos") and its shared merge queue.
// Loaded at its first opening.
import { lazyPart } from "$lib/ui";
export const repairDashboard = lazyPart("Tableau de réparation", () => import("./RepairDashboard.svelte").then((m) => m.default));
export * from "./dashboard";
export { DashboardState, readSharedQueue, defaultSources, QUEUE_PATH, NO_KEY_TEXT, type DashboardSources } from "./dashboardState.svelte";
