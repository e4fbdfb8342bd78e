export {
  installIpcBreadcrumbs,
  recordIpcCrumb,
  recordConsoleCrumb,
  breadcrumbSnapshot,
  errorCodeOf,
  resetBreadcrumbsForTests,
  CRUMB_CAPS,
  type Crumb,
  type BreadcrumbSnapshot,
} from "./breadcrumbs.ts";
export { scrubPath, hashName, initScrubHome, resetScrubForTests, PATH_SALT_KEY, type ScrubContext } from "./scrubPath.ts";
export {
  installConsoleCapture,
  consoleEntries,
  consoleArgumentText,
  resetConsoleCaptureForTests,
  CONSOLE_RING_CAP,
  type ConsoleEntry,
  type ConsoleLevel,
} from "./consoleCapture.ts";
export { redactText, redactSecrets, redactValue, anonymizeHomePaths, anonymizePath, anonymousPathTag, SECRET_MARK } from "./redact.ts";
export { sanitizeReport, joinConsoleArguments, redactionMarker, isConversationLike, isTechnicalText } from "./reportSanitizer.ts";
export { getTelemetryInstallId, resetTelemetryInstallId, INSTALL_ID_KEY } from "./installId.ts";
export {
  configureErrorReporter,
  startErrorReporting,
  enableTelemetry,
  disableTelemetry,
  submitErrorReport,
  reportErrorCheckpoint,
  reportManualError,
  flushErrorQueue,
  errorCaptureActive,
  resetErrorReporterForTests,
  TELEMETRY_QUEUE_KEY,
  type ErrorReporterPorts,
  type OptInStatus,
  type ReportFields,
  type SubmitOptions,
} from "./errorReporter.ts";
export { installAppBlackBox, installInputRoutingTrace, inputRoutingSnapshot, resetInputTraceForTests, INPUT_TRACE_LIMIT, type InputObservation } from "./blackBox.ts";
export { recordPageParkEvent, pageParkEntry, setCurrentConversationProvider, setConversationContext, type CurrentConversation } from "./parkEvents.ts";
export { setHeartbeatCountersProvider, heartbeatCounters } from "./heartbeatCounters.ts";
export { logSlowInteraction, setSlowInteractionLogger, type SlowInteractionLogger } from "./slowInteraction.ts";
export { scrubErrorText } from "./scrubErrorText.ts";
