// What the model gets besides the user's words: the first turn's user context, the notes
// merged into every agent turn's `<sys>` prefix, and the check of forwarded commands after it.
export { configureContextServices, type ContextServices } from "./services";
export { emptyTurnNotes, type TurnNotes } from "./types";
export { bindLaunch, launchFor, unbindLaunch } from "./launches";
export { contextBuildPart, type ContextBuild } from "./lazyBuild";
export type { ReminderState, RuntimeState, SessionReminderInput } from "./sessionReminder";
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
