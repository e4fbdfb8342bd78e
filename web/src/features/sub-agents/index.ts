// Sub-agents and reviewers: the runtime of the window, the agent tools and the reviewer rules.
export { AgentError, AGENT_ERROR_ADVICE, AGENTS_DISABLED_TEXT, agentToolErrorText, type AgentErrorCode } from "./agentErrors";
export * from "./reviewer";
export type { AgentRecord, AgentStatus, AgentStore, AgentPorts, SpawnRequest } from "./runtime";
export { pageAgents, pageAgentRecords, installSubAgents } from "./pageAgents";
