import { lazyPart } from "$lib/ui";

/** The tool catalogue and the tool sheets, for the agent's turns and tools. */
export const agentTools = lazyPart("Catalogue des outils", () => import("./tools"));
export type { ToolDefinition, InputSchema, PropertySchema } from "./toolCatalogue";
export type { SessionToolCall, ExecutorMarkTab } from "./sessionStateTool";
export { setRepairPlanPhaseSource, repairPlanPhaseIds } from "./repairPhases";
export { PRODUCT_TOPICS, REFERENCE_INDEX, topicSubject, type ProductTopic } from "./productTopics";
export {
  BASE_PROMPT,
  PRODUCT_HELP_BLOCK,
  AGENT_SYSTEM_PROMPT,
  CHAT_SYSTEM_PROMPT,
  DEFAULT_SYSTEM,
  CHAT_OPENING_LINE,
  PROMPT_VERSION,
  PRODUCT_VERSION_LABEL,
  RELEASE_NOTES,
  buildProductHelpBlock,
  executionModeOf,
  setExecutionMode,
  type ExecutionMode,
  type ExecutionModeStore,
  type ReleaseNote,
} from "./systemPrompt";
