// The repair gates on the page: the gate record and its validation, the checks before a gate is
// offered, the card, the user's answer as a verdict, the fix repository, the pending choice.
// The checks and cards load at their first use, through `repairGates` and the doors below.
export type { FixGate, ScratchVerdict } from "./gateRecord";
export type { ValidationContext } from "./validation";
export type { ValidatorResult, ValidatorRunner, GateProgress, ChecklistEntry } from "./prechecks";
export type { GateTarget, VerdictWriteResult } from "./verdicts";
export { authoritativeRequest, fixlogStatusOf, FIXLOG_PATH, FIXLOG_STATUSES } from "./fixLog";
export type { GatePipelineDeps } from "./pipeline";
export { repairGates, createGatePipeline, installKeFixGateTool, pendingChoiceSnapshot, OPTIONS_REQUIRED_TEXT } from "./doors";
export { pickFixRepository, fixRepositoryFor, desktopRepoForSend, switchToDesktopAllowed, FIX_REPO_MARKER } from "./repoTarget";
export { answerPendingChoice } from "./pendingAnswer";
export type { PendingChoiceSnapshot } from "./pendingChoice";
export type { GateToolDeps } from "./gateTool";
export { readGateScratchReliquat, RELIQUAT_PREFIX } from "./reliquat";
