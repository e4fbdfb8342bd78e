// The sub-agents this window launched, as the tab cards nest them under their spawner.
import { pageAgentRecords, type AgentRecord } from "$features/sub-agents";
import type { SubAgentRecord } from "./tabCards";

export function subAgentCards(records: readonly AgentRecord[] = pageAgentRecords()): SubAgentRecord[] {
  return records
    .filter((r) => r.parentConvId && r.status !== "closed")
    .map((r) => ({ convId: r.convId, parentConvId: r.parentConvId!, status: r.status, title: r.title, agent_id: r.agentId }));
}
