// The agent's conversation reading tools are known to the dispatcher from the first view; their
// reader and search load at the agent's first call.
import { lazyPart, loadPart } from "$lib/ui";
import { registerToolExecutor, type ExecutorArgs } from "$features/agent-loop";

const reading = lazyPart("Lecture des conversations", () => import("$features/conversation-reading"));

let installed = false;

export function installConversationTools(): void {
  if (installed) return;
  installed = true;
  registerToolExecutor("read_conversation", async (args: ExecutorArgs) => (await loadPart(reading)).readConversationTool(args));
  registerToolExecutor("search_conversations", async (args: ExecutorArgs) => (await loadPart(reading)).searchConversationsTool(args));
}
