// The multi-variant launch bound to the window's tabs, the panels and the sandboxed shell.
import { invoke } from "$lib/bridge";
import { flavor as currentFlavor } from "$lib/flavor";
import { bindLaunch } from "$features/context-build";
import { setReasoningLevel } from "$features/chat";
import { MAX_TABS, tabsState, waitForConvSend } from "$features/tabs";
import { panelsState } from "./windowPanels";
import { VERIFY_TIMEOUT_MS, launchVariants, parseMultiVariantLaunch, type LaunchDeps } from "./variantLaunch";

/** The worktree check only lists worktrees, so it runs in the sandbox like any read. */
async function runCheck(script: string, projectPath: string) {
  const args = { command: script, project_path: projectPath, cwd: projectPath, timeout_ms: VERIFY_TIMEOUT_MS, id: null, conv_id: null, promote_on_timeout: false };
  return invoke<{ stdout: string; stderr: string; exit_code: number | null }>("exec_bash", { args });
}

export const launchDeps: LaunchDeps = {
  tabCount: () => tabsState.tabs.length,
  maxTabs: MAX_TABS,
  activeStore: () => tabsState.getActiveStore(),
  createTab: () => tabsState.createTab(false),
  storeOf: (tabId) => tabsState.getStore(tabId),
  showAsPanels: (tabIds) => panelsState.enterPanels(tabIds),
  waitForSend: (convId, timeoutMs) => waitForConvSend(convId, timeoutMs),
  bindLaunch,
  setReasoningLevel,
  randomId: () => crypto.randomUUID(),
  runCheck,
  now: () => Date.now(),
};

/** The send flow's ports: recognised in the developer flavor only, where the repair skills are. */
/** The flavour is read at each text: the identity serving it answers after the panels install. */
export function multiVariantPorts(flavor: () => string = currentFlavor, deps: LaunchDeps = launchDeps) {
  return {
    isMultiVariantLaunch(text: string): { id8: string; count: number } | null {
      if (flavor() !== "developer") return null;
      const launch = parseMultiVariantLaunch(text);
      return launch ? { id8: launch.id8, count: launch.count } : null;
    },
    async runMultiVariantLaunch(text: string): Promise<string> {
      const result = await launchVariants(text, deps);
      if (result.error) throw new Error(result.error);
      return result.report;
    },
  };
}
