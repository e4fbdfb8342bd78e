// The plan timeline of the side panel, the plan text format and the plans side panel's state.
import { lazyPart } from "$lib/ui";
/** The timeline view, loaded the first time the plan panel shows. */
export const planTimelineView = lazyPart("Plan", () => import("./PlanTimeline.svelte").then((m) => m.default));
export * from "./timeline";
export * from "./planText";
export { plansSidecar, PlansSidecar, REPAIR_PLAN_ID, type PlanConversation } from "./sidecar.svelte";
