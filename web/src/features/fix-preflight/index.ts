// The repair preflight: its command, its run and what it prints, trial lines, and the fix start.
import { lazyPart } from "$lib/ui";

/** The fix start (its card, the worktree, the resume), loaded at the first `/ke-fix`. */
export const fixStart = lazyPart("Démarrage du fix", () => import("./launch"));
export type { LaunchContext, FixStartStore } from "./launch";
export { shellQuote } from "./shellQuote";
export * from "./command";
export * from "./run";
export * from "./diagnosis";
export * from "./resume";
export { reviewerReplyCall, reviewerReplyTool, REVIEWER_ROLES } from "./reviewerReply";
export { installFixPreflightTools } from "./install";
export * from "./trial";
