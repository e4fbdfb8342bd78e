export {
  toolCatalogue,
  singleEditFileTool,
  checkoutGateSchema,
  publicToolCatalogue,
  toolsForModel,
  usesMultiEditTool,
  requiresApproval,
  GUARDED_TOOLS,
  type ToolDefinition,
  type InputSchema,
  type PropertySchema,
} from "./toolCatalogue";
export { sessionStateUpdateCall, SESSION_TOOL_COMMANDS, OPERATION_REQUIRED, CONV_ID_REQUIRED, type SessionToolCall } from "./sessionStateTool";
export { TOOL_DOCS, renderToolSheet } from "./toolDocs";
export { PRODUCT_TOPICS, REFERENCE_INDEX, topicSubject, readProductDocs, type ProductTopic } from "./productDocs";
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
