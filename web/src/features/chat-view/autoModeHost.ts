// What the auto-mode supervisor reads of the page: the tabs' chat stores, their repair sessions and
// notices, the fix log, and whether a conversation's worktree is still on the disk.
import { chatApiBase, getApiKey } from "$features/chat";
import { setAutoModeHost } from "$features/agent-loop";
import { fixlogStatusOf } from "$features/fix-gates";
import { folderExists } from "$features/projects";
import { tabsState } from "$features/tabs";

const WORKTREES = "/.claude/worktrees/";
let installed = false;

/** Installed once, by the first chat view that mounts. */
export function installAutoModeHost(): void {
  if (installed) return;
  installed = true;
  const storeOf = (convId: string) => tabsState.getStoreByConvId(convId) ?? null;
  setAutoModeHost({
    storeOf,
    exists: (convId) => storeOf(convId) !== null,
    session: (convId) => {
      const state = storeOf(convId)?.sessionState;
      return state ? { id8: typeof state.id8 === "string" ? state.id8 : null, phase: typeof state.phase === "string" ? state.phase : null } : null;
    },
    notice: (convId, text) => storeOf(convId)?.appendSystemMessage(text),
    lookupFixlogStatus: (id8) => fixlogStatusOf(id8, getApiKey(), chatApiBase),
    worktreeGone: async (convId) => {
      const path = storeOf(convId)?.projectPath ?? "";
      return path.includes(WORKTREES) && !(await folderExists(path));
    },
  });
}
