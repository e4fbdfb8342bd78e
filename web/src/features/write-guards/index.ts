// What stands between the agent's writing tools and the file bridge: the main-checkout and
// worktree-first guards, the overwrite policy with its backups, the work copies of attached
// documents and the page's own folders.
export { mainCheckoutWriteGuard, type MainCheckoutGuardInput } from "$features/agent-loop";
export {
  appFolderPath,
  writeAppFolderFile,
  purgeOldBackups,
  backupName,
  freeName,
  writeLocationHint,
  resolvedUserFolders,
  resetGrantedFoldersForTests,
  resetUserFoldersForTests,
  BACKUP_MAX_AGE_MS,
  type AppFolderKey,
} from "./appFolders";
export { writeWithOverwritePolicy, targetExists, type OverwriteRequest } from "./overwrite";
export { defaultWorkMode, ensureWorkMode, getWorkMode, toggleWorkMode, isWorkCopy, resolveWorkCopy, type WorkTarget } from "./workCopies";
export { createFileTool, createZipTool, writePdfFormTool, resolvedPaths, type WriteToolContext } from "./tools";
