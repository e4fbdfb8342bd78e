// The page's liveness: the main window's heartbeat, the main-thread stall detector and the
// periodic wake families.
export {
  registerWakeFamily,
  unregisterWakeFamily,
  registerWakeCondition,
  runWakeTick,
  stopWakeInterval,
  ensureWakeVisibilityListener,
  idleBudgetOn,
  wakePeriod,
  currentWakeConditions,
  resetWakeFamiliesForTests,
  wakeIntervalRunning,
  WAKE_TICK_MS,
  type WakeConditions,
  type WakeConditionName,
  type WakePeriod,
} from "./wakeFamilies.ts";
export { startWebviewHeartbeat, takeRecoveryFlag, buildHeartbeatCounters, resetHeartbeatForTests, HEARTBEAT_MS, DOM_COUNT_EVERY } from "./heartbeat.ts";
export {
  installMainThreadStallDetector,
  stallProbeSampled,
  allowStallEvent,
  stallDurationMs,
  stallCount,
  resetStallDetectorForTests,
  STALL_MIN_MS,
  type StallDetectorEnv,
} from "./stallDetector.ts";
