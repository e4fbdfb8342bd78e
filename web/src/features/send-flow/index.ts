// The send flow of a tab and what a turn carries besides its text: mentioned files, cited data
// profiles, image descriptions for models that cannot see, and the composer's "@" list.
export { createSendFlow, keFixId8, SKILLS_WAIT_MS, TEXTS as SEND_TEXTS, type SendFlowDeps } from "./sendFlow";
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
export { turnAttachments, type TurnAttachments } from "./attachments";
export { resolveMentions, resolveMention, mentionTokens, mentionBlock, mentionNotice, sizeText, looksBinary, backendFileAccess, type MentionFileAccess, type ResolvedMention, type MentionResolution } from "./mentions";
export { citedDataProfiles, citedDataWords, type CitedDataResult, type CitedFile } from "./citedData";
export { visionFallback, pickVisionModel, NO_VISION_MODEL, EMPTY_DESCRIPTION, type VisionImage } from "./visionFallback";
export { mentionQueryAt, insertMention, fuzzyScore, rankMentionCandidates, type MentionQuery, type ProjectFileItem } from "./mentionQuery";
export { mentionController, projectFiles, type MentionStore, type MentionInput } from "./mentionController";
