// The context build itself, loaded with the first send.
export { buildFirstTurnContext, sharedLaunchContext, noProjectBlock, userFoldersLine } from "./firstTurn";
export { applyPreSendInjections, previousStopReasonNote, localDate } from "./preSend";
export {
  injectSessionReminder,
  runtimeStateLine,
  runtimeStateOf,
  reminderStateFor,
  sessionTokens,
  withSysPrefixOnLastUser,
  type ReminderState,
  type RuntimeState,
  type SessionReminderInput,
} from "./sessionReminder";
export { forwardedCommandGate, afterTurnCommandWarnings, checkoutRegimeOf } from "./forwarded";
export { stopOftenFlag, autoModeBootstrap, AUTO_MODE_PROMPT } from "./autoMode";
export {
  welcomeMissionNote,
  HANDOVER_PROCEDURE,
  NO_PROJECT_TEXT,
  MEMORY_UNREADABLE_ERROR,
  SHARED_LAUNCH_EXPIRED,
  SHARED_LAUNCH_BUSY,
  PREVIOUS_STOP_SENTENCES,
} from "./texts";
