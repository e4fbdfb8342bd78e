// A conversation that runs a sub-agent's mission gets its limits and its stop reminder from the
// sub-agent module, which registers them at start; the runner only asks.
import type { AgenticLoopOptions } from "./loop";
import type { RunnerStore } from "./runnerStore";

export interface MissionRules {
  limits: Pick<AgenticLoopOptions, "maxRounds" | "maxRoundsText" | "wrapUp"> | null;
  reminder(lastText: string, nudges: number): string | null;
}

let rulesOf: ((mission: unknown, store: RunnerStore) => MissionRules | null) | null = null;

export function registerMissionRules(fn: typeof rulesOf): void {
  rulesOf = fn;
}

export function missionRulesOf(store: RunnerStore): MissionRules | null {
  return store.agentMission != null && rulesOf ? rulesOf(store.agentMission, store) : null;
}
