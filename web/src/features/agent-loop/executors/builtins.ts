// The executors of the tools the loop owns. The dispatcher loads this module at the first tool call,
// so the readers and shell helpers behind them stay out of the page's start.
import { invoke } from "$lib/bridge";
import { lazyPart, loadPart } from "$lib/ui";
import { agentTools } from "$features/agent";
import { failure, type ToolOutcome } from "../types";
import type { ToolExecutor } from "../types";
import { withOriginalCommand } from "../shellGuardLines";
import { runBash, scheduleWakeup, dbexplore } from "./shell";
import { readFileTool, editFileTool, listFilesTool, searchFilesTool, peekTool, readImageTool } from "./files";
import { jobStatusText, type BgJobRecord } from "./jobTexts";
import { findConvJobResult, formatConvJobResult, keptResultsLine } from "./bgJobs";
import { captureSelfScreenshot } from "./imageGuard";
import { sessionStateRead, sessionStateUpdate, sessionStateClear } from "./session";
import { renameConversationTool } from "./conversation";
import { queryDataTool } from "./queryData";
import { taskListExecutors } from "./taskList";

export { buildTool } from "./buildTool";

// The connector reads mail and documents with the readers; it loads at its first call.
const connectorPart = lazyPart("Outil connector", () => import("./connector"));

/**
 * A result the app already obtained for this conversation is answered from the store, not asked
 * again; the back end answers only a job of this conversation.
 */
async function bashBgStatus(id: string, convId: string): Promise<ToolOutcome> {
  const kept = convId ? findConvJobResult(convId, id) : null;
  if (kept) return { output: formatConvJobResult(kept), isError: false };
  try {
    return { output: jobStatusText(withOriginalCommand(await invoke<BgJobRecord>("bash_bg_status", { args: convId ? { id, conv_id: convId } : { id } }))), isError: false };
  } catch (err) {
    return failure(`${err instanceof Error ? err.message : String(err)}${convId ? keptResultsLine(convId) : ""}`);
  }
}

export const builtinExecutors = new Map<string, ToolExecutor>([
  ["read_file", readFileTool],
  ["read_image", readImageTool],
  ["self_screenshot", async ({ context }) => captureSelfScreenshot(context.convId || null, () => invoke("ui_issue_capture_webview", undefined, { exactIntegers: ["window_id"] }))],
  ["session_state_read", sessionStateRead],
  ["session_state_update", sessionStateUpdate],
  ["session_state_clear", sessionStateClear],
  ["rename_conversation", async ({ input, context }) => renameConversationTool(input, context.convId)],
  ["connector", async (args) => (await loadPart(connectorPart)).connectorTool(args)],
  ["edit_file", editFileTool],
  ["list_files", listFilesTool],
  ["search_files", searchFilesTool],
  ["peek", peekTool],
  ["run_bash", runBash],
  ["schedule_wakeup", scheduleWakeup],
  ["dbexplore", dbexplore],
  ["query_data", queryDataTool],
  ["read_product_docs", async ({ input }) => ({ output: (await loadPart(agentTools)).readProductDocs(input), isError: false })],
  ["bash_bg_status", ({ input, context }) => bashBgStatus(String(input.id ?? ""), context.convId)],
  [
    "ke_fix_stop",
    async ({ input }) => {
      const reason = typeof input.reason === "string" ? input.reason.trim() : "";
      return reason ? { output: `🛑 Arrêt conscient ke-fix demandé : ${reason}`, isError: false } : failure("reason requis");
    },
  ],
]);

for (const [name, executor] of taskListExecutors()) builtinExecutors.set(name, executor);
