// The tool catalogue, the tool sheets and `read_product_docs`: what the agent's turns and tools
// read, loaded with them rather than with the page.
export * from "./toolCatalogue";
export { TOOL_DOCS, renderToolSheet } from "./toolDocs";
export { readProductDocs } from "./productDocs";
export {
  sessionStateUpdateCall,
  phaseRuleRefusal,
  isPhaseBehind,
  isTerminalPhase,
  isKeFixPhase,
  closestPhaseIds,
  markKeFixExecutor,
  keFixScratchPath,
  OPERATION_REQUIRED,
  CONV_ID_REQUIRED,
} from "./sessionStateTool";
