// A tab without a project opens the default one, when the user set one.
import { getDefaultProject } from "./recentProjects";
import { openProjectInTab, type ProjectRoutingEnv } from "./projectRouting";

let inFlight = false;

/** Opens the default project in the active tab when that tab has none. */
export async function openDefaultProjectIfNone(env: ProjectRoutingEnv): Promise<void> {
  const path = getDefaultProject();
  if (inFlight || !path || env.tabs.getActiveStore().projectPath) return;
  inFlight = true;
  try {
    await openProjectInTab(env, path);
  } catch (err) {
    console.warn("[default-project] auto-open failed:", err);
  } finally {
    inFlight = false;
  }
}
