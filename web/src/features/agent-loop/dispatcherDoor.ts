// The way into the dispatcher from the start: its guards, budgets and built-in executors load with
// the first tool call.
import { lazyPart, loadPart } from "$lib/ui";
import { failure, type LoopToolCall, type ToolContext, type ToolOutcome } from "./types";

const dispatchPart = lazyPart("Outils de l'agent", () => import("./dispatcher"));

/** Runs one tool call through the dispatcher's guards and its executor. */
export async function executeTool(call: LoopToolCall, context: ToolContext): Promise<ToolOutcome> {
  let dispatch: typeof import("./dispatcher");
  try {
    dispatch = await loadPart(dispatchPart);
  } catch (err) {
    return failure(err instanceof Error ? err.message : String(err));
  }
  return dispatch.executeTool(call, context);
}
