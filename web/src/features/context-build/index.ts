// What the model gets besides the user's words: the first turn's user context, the notes
// merged into every agent turn's `<sys>` prefix, and the check of forwarded commands after it.
export { buildFirstTurnContext, sharedLaunchContext, bindLaunch, launchFor, unbindLaunch, noProjectBlock, userFoldersLine } from "./firstTurn";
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
export { configureContextServices, type ContextServices } from "./services";
export { emptyTurnNotes, type TurnNotes } from "./types";
export {
  welcomeMissionNote,
  HANDOVER_PROCEDURE,
  NO_PROJECT_TEXT,
  MEMORY_UNREADABLE_ERROR,
  SHARED_LAUNCH_EXPIRED,
  SHARED_LAUNCH_BUSY,
  PREVIOUS_STOP_SENTENCES,
} from "./texts";
export type {
  ContextStore,
  TurnSendContext,
  PendingNote,
  PendingDirtyWarning,
  FirstTurnMarks,
  FirstTurnOptions,
  SharedLaunchOptions,
  CheckoutRegime,
  PreSendOptions,
  PreSendResult,
  ForwardedGateResult,
  TurnFacts,
} from "./types";
