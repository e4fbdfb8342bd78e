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
export { installConsoleCapture } from "./consoleCapture.ts";
export { redactText, anonymizePath, anonymousPathTag } from "./redact.ts";
export { recordPageParkEvent, pageParkEntry, setCurrentConversationProvider, type CurrentConversation } from "./parkEvents.ts";
export { setHeartbeatCountersProvider, heartbeatCounters } from "./heartbeatCounters.ts";
export { logSlowInteraction, setSlowInteractionLogger, type SlowInteractionLogger } from "./slowInteraction.ts";
export { scrubErrorText } from "./scrubErrorText.ts";
