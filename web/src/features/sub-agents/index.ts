// Sub-agents and reviewers: the runtime of the window, the agent tools and the reviewer rules.
export { AgentError, AGENT_ERROR_ADVICE, AGENTS_DISABLED_TEXT, agentToolErrorText, type AgentErrorCode } from "./agentErrors";
export * from "./reviewer";
export * from "./runtime";
export { executeAgentTool } from "./agentTools";
export { pageAgentRuntime, installSubAgents } from "./pageRuntime.svelte";
