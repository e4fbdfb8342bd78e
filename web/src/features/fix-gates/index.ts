// The repair gates on the page: the gate record and its validation, the checks before a gate is
// offered, the card, the user's answer as a verdict, the fix repository, the pending choice.
export {
  completeGateIdentity,
  workflowVersion,
  branchOfWorktree,
  lineField,
  blockField,
  unquote,
  isVague,
  DEFAULT_WORKFLOW_VERSION,
  type FixGate,
  type ScratchVerdict,
} from "./gateRecord";
export { validateGate, reviewDefect, missingIdentity, identityGroup, type ValidationContext } from "./validation";
export { drawGateCard, doneTitle, escapeHtml, encodeMergeGateMarker, decodeMergeGateMarker, lastMergeGate, completeFinalChecklist } from "./cards";
export {
  summarizeExitLines,
  mergeRefusalText,
  onGateProgress,
  emitGateProgress,
  withValidationProgress,
  validatorChecklist,
  formRefusalReason,
  finalGateCardText,
  isFinalGate,
  pregateValidation,
  combineGateRefusals,
  recordGateAnswered,
  recordVerdictWritten,
  TOLERATED_EXIT_CODES,
  type ValidatorResult,
  type ValidatorRunner,
  type GateProgress,
  type ChecklistEntry,
} from "./prechecks";
export { authoritativeRequest, fixlogStatusOf, FIXLOG_PATH, FIXLOG_STATUSES } from "./fixLog";
export {
  gateButtons,
  classifyAnswer,
  parkedGateAction,
  resolvedGateCard,
  multiCommitRefusal,
  parkScriptFailure,
  writeGateVerdictForGate,
  readScratch,
  resolveGateTarget,
  verdictNotice,
  type GateTarget,
  type VerdictWriteResult,
} from "./verdicts";
export type { GatePipelineDeps } from "./pipeline";
export { createGatePipeline, installKeFixGateTool, OPTIONS_REQUIRED_TEXT } from "./doors";
export { pickFixRepository, fixRepositoryFor, desktopRepoForSend, switchToDesktopAllowed, FIX_REPO_MARKER } from "./repoTarget";
export { pendingChoiceSnapshot, answerPendingChoice, type PendingChoiceSnapshot } from "./pendingChoice";
export type { GateToolDeps } from "./gateTool";
