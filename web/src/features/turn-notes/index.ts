// Small companions of the message list: the time breakdown of a turn, the notes announcing the
// files sent with a message and their chips, the office work mode, and the tool layout.
export { turnTimingLines, formatTurnMs, appendAttachmentNote, attachmentsBefore, fileIcon, toolLayout, type TurnTiming, type TimingRound, type Attachment } from "./turnNotes";
export {
  workModeOf,
  setWorkMode,
  toggleWorkMode,
  workModeTitle,
  isOfficePath,
  normalizeWorkPath,
  readWorkStore,
  saveWorkStore,
  WORK_COPY_KEY,
  type WorkMode,
  type WorkStore,
} from "./workMode";
export { default as SentFilesStrip } from "./SentFilesStrip.svelte";
export { default as WorkModeToggle } from "./WorkModeToggle.svelte";
