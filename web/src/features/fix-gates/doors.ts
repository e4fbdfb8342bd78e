// The repair gates load at their first use: the first `ke_fix_gate` call, the first `ask_user`
// that carries a gate, or a fix start. A free question needs none of them: it is asked at once, so
// it is not lost when their chunk cannot be fetched. The boot only registers the tool.
import { lazyPart, loadPart } from "$lib/ui";
import { registerToolExecutor, type ExecutorArgs } from "$features/agent-loop";
import type { GateCall, GatePipelineDeps } from "./pipeline";
import type { GateToolDeps } from "./gateTool";
import type { PendingStore } from "./pendingAnswer";

export const OPTIONS_REQUIRED_TEXT =
  "ask_user.options manquant — obligatoire pour une question libre (2 à 9 choix, chacun avec un `label`). Avec un `gate`, ne l'envoie pas : les boutons d'une gate sont imposés.";

/** The app's own final gate, known by its call id. */
export const isFinalGate = (call: { id?: unknown }): boolean => typeof call.id === "string" && call.id.startsWith("kefix-final-gate-");

// The usable options of a free question: texts, or objects with a `label`.
const validOptions = (options: unknown): number =>
  Array.isArray(options)
    ? options.filter((o) => (typeof o === "string" && o.trim()) || (o && typeof o === "object" && typeof (o as { label?: unknown }).label === "string")).length
    : 0;

/** A question without a gate, checked for its options and asked; null for one that carries a gate. */
export function askFreeQuestion(call: GateCall, ask: GatePipelineDeps["ask"]): Promise<{ answer?: string; invalid_call?: string }> | null {
  const raw = call.input.gate;
  if ((raw !== null && typeof raw === "object" && !Array.isArray(raw)) || isFinalGate(call)) return null;
  const blocking = call.input.stop_question === true || call.input.keFixStopQuestion === true;
  if (!blocking && validOptions(call.input.options) < 2) return Promise.resolve({ invalid_call: OPTIONS_REQUIRED_TEXT });
  const { gate_html: _agentHtml, ...input } = call.input;
  return ask({ ...call, input });
}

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
