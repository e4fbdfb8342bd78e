import { registerToolExecutor } from "$features/agent-loop";
import { reviewerReplyTool } from "./reviewerReply";

/** The repair workflow's reply tool reaches the agent loop through its dispatcher. */
export function installFixPreflightTools(): void {
  registerToolExecutor("reviewer_reply", reviewerReplyTool);
}
