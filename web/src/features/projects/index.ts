// Projects: how a folder becomes a tab's project, the recent and default projects, the project
// menu and folder dialog, the agent's open_project tool, and restored tabs' projects.
import { lazyPart, type AnyComponent } from "$lib/ui";
export { normalizeProjectPath, parentOfPath, sameProjectPath, projectFolderName } from "./projectPath";
export {
  readRecentProjects,
  recentProjectsByLastOpened,
  recentProjectsByOpenCount,
  recordProjectOpened,
  removeRecentProject,
  getDefaultProject,
  setDefaultProject,
  RECENT_PROJECTS_CHANGED_EVENT,
  MAX_RECENT_PROJECTS,
  type RecentProject,
} from "./recentProjects";
export {
  setStoreProject,
  setActiveTabProject,
  setTabProject,
  applyProjectToTab,
  openProjectWithDocs,
  openProjectInTab,
  activeProject,
  activeProjectDocPath,
  docFolderOf,
  errorText,
  type ProjectStore,
  type ProjectTabs,
  type ProjectShell,
  type ProjectRoutingEnv,
} from "./projectRouting";
export { installProjectRequests, requestProjectOpen, type MenuAnchor, type ProjectRequestEnv } from "./projectEvents";
export { pickProjectFolder } from "./folderDialog";
export { openDefaultProjectIfNone } from "./defaultProject";
export { hydrateProjectDocs, recoverStaleWorktreeProject, worktreeParentOf, folderExists, type FolderExists } from "./restore";
export { createOpenProjectExecutor, runOpenProject, resolveProjectArgument, type OpenProjectToolDeps } from "./openProjectTool";
export { projectMenuPosition, type MenuPosition } from "./menuPosition";
export { configureProjectPorts, type ProjectDocsPort, type ProjectTimingPort, type ProjectContext } from "./ports";
/** The project menu, loaded at its first opening. */
export const projectMenu = lazyPart<AnyComponent>("Menu des projets", () => import("./ProjectMenu.svelte").then((m) => m.default));
