// The repair preflight: its command, its run and what it prints, trial lines, and the fix start.
import { lazyPart, loadPart } from "$lib/ui";
import { repairGates } from "$features/fix-gates";
import type { PreflightOutcome } from "./run";

/** The fix start (its card, the worktree, the resume), loaded at the first `/ke-fix`. */
export const fixStart = lazyPart("Démarrage du fix", async () => (await Promise.all([import("./launch"), loadPart(repairGates)]))[0]);
export type { LaunchContext, FixStartStore } from "./launch";

const preflightRun = lazyPart("Préflight du fix", () => import("./run"));

/** Runs the preflight command in the conversation's project (its runner loads at the first `/ke-fix`);
 *  a runner that cannot load is the outcome's error. */
export async function runPreflight(command: string, projectPath: string, convId: string, onProgress: (text: string) => void): Promise<PreflightOutcome> {
  let run: Awaited<ReturnType<typeof preflightRun.load>>;
  try {
    run = await loadPart(preflightRun);
  } catch (err) {
    return { backendBlock: "", preparedWorktree: null, references: [], progress: [], error: err instanceof Error ? err.message : String(err), resumed: null };
  }
  return run.runPreflight(command, projectPath, convId, onProgress);
}
export type { PreflightOutcome, ShellRunner, StepRunResult, ReferenceLine } from "./run";
export { shellQuote } from "./shellQuote";
export * from "./command";
export * from "./resume";
export { reviewerReplyCall, reviewerReplyTool, REVIEWER_ROLES } from "./reviewerReply";
export { installFixPreflightTools } from "./install";
export { cardDisplayMode, fixIdOfCard, foldedCardIds, foldedSummary, latestTrialCard, type CardDisplay, type FoldedSummary } from "./cardDisplay";
