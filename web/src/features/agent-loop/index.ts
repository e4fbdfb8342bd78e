// The agent loop and its tool dispatcher, with the file, shell, wake-up and database executors.
export type { AgenticLoopOptions, ModelMessage, TurnTiming, FinishKind } from "./loop";
export { gateAnswerText } from "./questionAnswer";
export {
  registerToolExecutor,
  markToolExecutorsInstalled,
  installBuildTool,
  registerToolRefusal,
  onToolRan,
  projectRootOf,
  NO_PROJECT_TEXT,
} from "./toolRegistry";
export { executeTool } from "./dispatcherDoor";
export { ToolDispatchRefusal } from "./toolRefusal";
export type { ToolContext, ToolExecutor, ExecutorArgs } from "./types";
export { resultAnswer, movedAnswer, type BashResult } from "./executors/shellAnswers";
export { planEdit } from "./editPlanDoor";
export type { EditStep } from "./executors/editPlan";
export { setHeavyResultsFolder } from "./heavyResults";
export { runBashCwdOf, setRunBashCwd } from "./executors/shellFolder";
export { userDocumentFolders } from "./executors/userFolders";
export type { ConnSummary, ConnInput, DbTestReport, DbSelectResult, DbSchemaReport, DbKind, DbTlsMode } from "./executors/dbCommands";
export {
  resolveToolPath,
  resolveToolCwd,
  probeExists,
  normalizeToolPath,
  stripExtendedPrefix,
  clampToProject,
  isAbsoluteToolPath,
  toolWorkingFolder,
  toolHome,
  type ExistenceProbe,
} from "./toolPaths";
export { sterileSimilarity, isSterileRepeat } from "./similarity";
export { mainCheckoutWriteGuard, type MainCheckoutGuardInput } from "./checkoutGuard";
export { success, failure, type ToolOutcome, type ToolEvent, type ToolEventStatus, type LoopToolCall, type CpuSample, type ToolImage } from "./types";
export {
  codexUsage,
  refreshCodexUsage,
  parseCodexUsage,
  setCodexUsageSources,
  windowLabel,
  paceRatio,
  paceColour,
  costCents,
  cleanErrorText,
  type CodexUsage,
  type CodexWindow,
} from "./codexUsage";
export type { TurnFinishOps, TurnFinishContext } from "./turnFinish";
export type { RunnerStore, ChatState } from "./runnerStore";
export { pendingCardReleases, releasePendingCards } from "./pendingCards";
export { registerMissionRules, type MissionRules } from "./missionHooks";
export type { RunnerContext } from "./runners";
export { lazyChatRunners, agentRuntime, savedDatabasesSection } from "./lazyRuntime";
export { roundHold, type RoundHoldMode, type HeldRoundRequest } from "./roundHold";
export {
  createKeAutoContinue,
  keAutoStepText,
  keAutoCleanupFailedText,
  KE_AUTO_ALL_DONE_TEXT,
  KE_AUTO_CONTINUE_ORIGIN,
  KE_AUTO_CONTINUE_DELAY_MS,
  type KeAutoContinueDeps,
} from "./keAutoContinue";
export { setAutoModeHost } from "./autoModeWatch";
export { isAutoModeReason, type AutoModeHost, type AutoModeStore } from "./autoModeHost";
export type { AutoModeDecision } from "./autoModeSupervisor";
export {
  createWakeDelivery,
  registerWakeView,
  requestWake,
  installSelfWakeListener,
  startSelfWakes,
  hasParkedWake,
  selfWakeDeliveries,
  wakeNoticeOf,
  type WakeDelivery,
  type WakeViewPorts,
  type ParkedWake,
} from "./wakeDelivery";
export {
  unsafeBashState,
  refreshUnsafeBash,
  setUnsafeBash,
  invokeWithReplyTimeout,
  shellReplyTimeoutMs,
  reportRunOutcome,
  reportRunError,
  getRecentRuns,
  setActiveProjectGetter,
  outputSignals,
  type ShellCallContext,
} from "./executors/shellRoad";
export {
  bgJobs,
  BgJobsStore,
  killJobsOfAbortedWakes,
  drainBgForInjection,
  recordConvJobResult,
  consumeConvJobResults,
  listConvJobResults,
  findConvJobResult,
  formatConvJobResult,
  CONV_JOB_RESULTS_KEY,
  BG_POLL_MS,
  type BgToast,
  type FixJobResult,
} from "./executors/bgJobs";
export {
  summarizeJobOutput,
  summarizeStream,
  jobStatusText,
  jobInjectionText,
  jobReferenceText,
  nextFixStepCommand,
  jobTimeMs,
  jobStreams,
  type BgJobRecord,
} from "./executors/jobTexts";
export { takeExecutedCommand, unwrapGuardedCommand, withOriginalCommand } from "./shellGuardLines";
export { bgJobsViews, bgJobsWanted } from "./bgJobsDoor";
export { imageSeen, recordImageSeen, READ_PROOFS_KEY, READ_PROOF_TTL_MS } from "./executors/imageProofs";
export {
  roundAnchorOf,
  roundAnchors,
  previousContext,
  previousBreakdown,
  roundsByMessage,
  roundsOf,
  scanRounds,
  type RoundScan,
  isShownMessage,
  type Round,
  type RoundMessage,
} from "./rounds";
