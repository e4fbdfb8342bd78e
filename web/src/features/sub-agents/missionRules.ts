// What the chat runner applies to a conversation that runs a sub-agent's mission: a reviewer's
// budget and fallback verdict, and the reminder of an agent that stopped without its report.
import type { MissionRules } from "$features/agent-loop";
import { reviewerLoopLimits, subAgentStopReminder, type AgentMission } from "./reviewer";

interface MissionStore {
  messages: readonly { type: string }[];
  selectedModel: string;
}

const isMission = (m: unknown): m is AgentMission => typeof m === "object" && m !== null && typeof (m as AgentMission).agentId === "string";

export function missionRules(mission: unknown, store: MissionStore): MissionRules | null {
  if (!isMission(mission)) return null;
  return {
    limits: mission.reviewerRole ? reviewerLoopLimits(mission, () => store.messages, store.selectedModel) : null,
    reminder: (lastText, nudges) => subAgentStopReminder(mission, lastText, nudges),
  };
}
