// Dropped and path-mentioned files, read into model blocks, chips and a notice.
export {
  readDroppedFiles,
  attachDroppedFiles,
  summarizeAttachedDocs,
  attachedLabel,
  backendDropDeps,
  registerAttachedPath,
  type AttachedDoc,
  type AttachedChip,
  type AttachedSummary,
  type DroppedFilesDeps,
} from "./droppedFiles";
export { isCalendarFile, renderCalendarFile } from "./calendar";
export { readEssaiFixes, setEssaiFixes, onEssaiFixes, installEssaiAction, ESSAI_STORAGE_KEY, ESSAI_FIXES_REQUIRED, type EssaiFix } from "./essaiFixes";
