// The in-page requests that open a project, turned into opens of the window's tabs.
import { openProjectInTab, type ProjectRoutingEnv } from "./projectRouting";
import { readRecentProjects } from "./recentProjects";

export interface MenuAnchor {
  x: number;
  y: number;
  h: number;
  placement?: "top";
}

export interface ProjectRequestEnv extends ProjectRoutingEnv {
  openFolderDialog(): void;
  showProjectMenu(anchor: MenuAnchor | null): void;
  /** The menu has an entry of its own to offer even without recent projects (the guided tour's). */
  menuHasExtraEntry?(): boolean;
}

const OPEN_IN_ACTIVE_TAB = ["zentrova:welcome-saved", "zentrova:devis-project-open", "zentrova:assigned-project-open"];

function anchorOf(detail: unknown): MenuAnchor | null {
  const d = detail as Partial<MenuAnchor> | null | undefined;
  if (!d || typeof d.x !== "number" || typeof d.y !== "number") return null;
  return { x: d.x, y: d.y, h: typeof d.h === "number" ? d.h : 0, ...(d.placement === "top" ? { placement: "top" as const } : {}) };
}

/** The menu at the anchor, or the folder dialog when the menu would have nothing to offer. */
export function requestProjectOpen(env: ProjectRequestEnv, detail?: unknown): void {
  const empty = readRecentProjects().length === 0 && env.menuHasExtraEntry?.() !== true;
  if ((detail as { dialog?: unknown } | null | undefined)?.dialog === true || empty) env.openFolderDialog();
  else env.showProjectMenu(anchorOf(detail));
}

/** Installs the listeners; returns their teardown. */
export function installProjectRequests(env: ProjectRequestEnv, target: EventTarget = window): () => void {
  const detailOf = (event: Event) => ((event as CustomEvent).detail ?? {}) as Record<string, unknown>;
  const onOpenPath = (event: Event) => {
    const detail = detailOf(event);
    const path = typeof detail.path === "string" ? detail.path : "";
    const tabId = typeof detail.tabId === "string" ? detail.tabId : "";
    const opened = path.trim() ? openProjectInTab(env, path, tabId || null) : Promise.resolve([]);
    // Answered whatever happened, so waiting callers never hang.
    void opened.finally(() => target.dispatchEvent(new CustomEvent("zentrova:project-opened", { detail: { path, tabId } })));
  };
  const onOpenInActive = (event: Event) => {
    const path = detailOf(event).path;
    if (typeof path === "string" && path !== "") void openProjectInTab(env, path);
  };
  const onOpenProject = (event: Event) => requestProjectOpen(env, (event as CustomEvent).detail);
  target.addEventListener("zentrova:open-project-path", onOpenPath);
  target.addEventListener("zentrova:open-project", onOpenProject);
  for (const name of OPEN_IN_ACTIVE_TAB) target.addEventListener(name, onOpenInActive);
  return () => {
    target.removeEventListener("zentrova:open-project-path", onOpenPath);
    target.removeEventListener("zentrova:open-project", onOpenProject);
    for (const name of OPEN_IN_ACTIVE_TAB) target.removeEventListener(name, onOpenInActive);
  };
}
