// The repair gates load at their first use: the first `ke_fix_gate` call, the first `ask_user`
// of a conversation (every question passes the gate checks) or a fix start. The boot only
// registers the tool.
import { lazyPart, loadPart } from "$lib/ui";
import { registerToolExecutor, type ExecutorArgs } from "$features/agent-loop";
import type { GateCall, GatePipelineDeps } from "./pipeline";
import type { GateToolDeps } from "./gateTool";
import type { PendingStore } from "./pendingAnswer";

export const OPTIONS_REQUIRED_TEXT =
  "ask_user.options manquant — obligatoire pour une question libre (2 à 9 choix, chacun avec un `label`). Avec un `gate`, ne l'envoie pas : les boutons d'une gate sont imposés.";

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
