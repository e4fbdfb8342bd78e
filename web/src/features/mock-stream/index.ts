// The developer's aids that play a conversation without the model: the mock reply stream (its
// runner and demo text load at first use) and the scenario replay.
export { createLazyMockStreamRunner } from "./mockStreamDoor";
export type { MockStreamDetail } from "./mockStream";
export {
  ReplayController,
  filterScenariosByQuery,
  loadReplayScenarios,
  parseReplayIndex,
  scenarioLabel,
  type ReplayScenario,
  type ReplayContext,
} from "./replay.svelte";
