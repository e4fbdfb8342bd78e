// The sub-agents as the start sees them: their tools, the card lookup and the reviewer rules are
// installed at once; the runtime itself loads with the first agent tool call.
import { getConversationMeta, setReviewerLookup } from "$features/chat";
import { registerMissionRules, registerToolExecutor, registerToolRefusal } from "$features/agent-loop";
import { setSubAgentLookup } from "$features/tool-cards";
import { tabsState } from "$features/tabs";
import { lazyPart, loadPart } from "$lib/ui";
import { reviewerToolRefusal } from "./reviewer";
import { missionRules } from "./missionRules";
import type { AgentRecord } from "./runtime";

export const pageAgents = lazyPart("Sous-agents", () => import("./pageRuntime.svelte"));

/** The agents this window launched; none before the runtime has loaded. */
export const pageAgentRecords = (): readonly AgentRecord[] => pageAgents.loaded?.pageAgentRuntime().records ?? [];

/** The agent tools and the reviewer lookup, installed once at start. */
export function installSubAgents(): void {
  for (const name of ["spawn_agent", "agent_send", "agent_status"])
    registerToolExecutor(name, async ({ input, context }) => (await loadPart(pageAgents)).runAgentTool(name, input, context.convId));
  setReviewerLookup((convId) => !!getConversationMeta(convId)?.reviewerRole);
  setSubAgentLookup(
    (agentId) => pageAgents.loaded?.subAgentSummary(agentId) ?? null,
    (tabId) => void tabsState.setActive(tabId),
  );
  registerMissionRules(missionRules);
  registerToolRefusal((call, context) => reviewerToolRefusal(getConversationMeta(context.convId)?.reviewerRole, context.projectPath, call));
}
