// The send flow of a tab and what a turn carries besides its text: mentioned files, cited data
// profiles, image descriptions for models that cannot see, and the composer's "@" list.
export type { SendFlowDeps } from "./sendFlow";
export { sendFlowPart, type SendFlow } from "./lazyFlow";
export { keFixId8 } from "./keFix";
export { startTurnLock, releaseTurnLock, holdsTurnLock, breakTurnLock, type TurnLockStore } from "./turnLock";
export type {
  SendOptions,
  SendStore,
  SendFlowPorts,
  ChatRunners,
  ContextBuildPort,
  ComposerImage,
  DraftRestore,
  TurnMarks,
  SlashCommand,
  Notice,
  BgInjection,
} from "./ports";
export { waitForProjectBeforeCommand, projectOpenTracker, PROJECT_WAIT_MS, type ProjectLoadPorts } from "./projectWait";
export type { TurnAttachments } from "./attachments";
export type { MentionFileAccess, ResolvedMention, MentionResolution } from "./mentions";
export type { CitedDataResult, CitedFile } from "./citedData";
export type { VisionImage } from "./visionFallback";
export { mentionQueryAt, insertMention, fuzzyScore, rankMentionCandidates, type MentionQuery, type ProjectFileItem } from "./mentionQuery";
export { mentionController, projectFiles, type MentionStore, type MentionInput } from "./mentionController";
