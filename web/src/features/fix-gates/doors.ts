// The repair gates load at their first use: the first `ke_fix_gate` call, the first `ask_user`
// that carries a gate, or a fix start. A free question needs none of them: it is asked at once, so
// it is not lost when their chunk cannot be fetched. The boot only registers the tool.
import { lazyPart, loadPart } from "$lib/ui";
import { registerToolExecutor, type ExecutorArgs } from "$features/agent-loop";
import { askFreeQuestion, type GateCall } from "./freeQuestion";
import type { GatePipelineDeps } from "./pipeline";
import type { GateToolDeps } from "./gateTool";
import type { PendingStore } from "./pendingAnswer";

export { OPTIONS_REQUIRED_TEXT } from "./freeQuestion";

/** The gate checks, cards and verdicts, for the view's questions, the tool and the fix start. */
export const repairGates = lazyPart("Portes de réparation", async () => {
  const [pipeline, tool, prechecks, verdicts, pending] = await Promise.all([
    import("./pipeline"),
    import("./gateTool"),
    import("./prechecks"),
    import("./verdicts"),
    import("./pendingChoice"),
  ]);
  return {
    createGatePipeline: pipeline.createGatePipeline,
    keFixGateTool: tool.keFixGateTool,
    summarizeExitLines: prechecks.summarizeExitLines,
    mergeRefusalText: prechecks.mergeRefusalText,
    onGateProgress: prechecks.onGateProgress,
    validatorChecklist: prechecks.validatorChecklist,
    formRefusalReason: prechecks.formRefusalReason,
    parkedGateAction: verdicts.parkedGateAction,
    isRefusalAnswer: verdicts.isRefusalAnswer,
    pendingChoiceSnapshot: pending.pendingChoiceSnapshot,
  };
});

/** A sub-agent's pending question as its parent reads it; a gate's card is drawn with the checks. */
export async function pendingChoiceSnapshot(store: PendingStore) {
  return (await loadPart(repairGates)).pendingChoiceSnapshot(store);
}

/** The view's gate pipeline; the checks themselves are built at the first question. */
export function createGatePipeline(deps: GatePipelineDeps): { requestUserChoice(call: GateCall): Promise<{ answer?: string; invalid_call?: string }> } {
  let pipeline: ReturnType<Awaited<ReturnType<typeof repairGates.load>>["createGatePipeline"]> | undefined;
  return {
    async requestUserChoice(call) {
      const free = askFreeQuestion(call, deps.ask);
      if (free) return free;
      pipeline ??= (await loadPart(repairGates)).createGatePipeline(deps);
      return pipeline.requestUserChoice(call);
    },
  };
}

/** Registered from the application root, which knows the key, the maker's base and the skills. */
export function installKeFixGateTool(deps: GateToolDeps): void {
  registerToolExecutor("ke_fix_gate", async ({ input, projectPath, context }: ExecutorArgs) =>
    (await loadPart(repairGates)).keFixGateTool(input, projectPath, context.convId, deps),
  );
}
