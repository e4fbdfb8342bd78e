// The agent's open_project tool: the user approved the call; the folder is opened in the calling
// conversation's tab through the window's routing, and the project's context comes back to the model.
import { homeDir } from "$lib/bridge";
import { failure, success, type ToolExecutor, type ToolOutcome } from "$features/agent-loop";
import { normalizeProjectPath } from "./projectPath";
import type { ProjectTabs } from "./projectRouting";
import { folderExists, type FolderExists } from "./restore";
import { projectDocs } from "./ports";

export interface OpenProjectToolDeps {
  tabs: ProjectTabs;
  exists?: FolderExists;
  home?: () => Promise<string>;
  target?: EventTarget;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

const POLL_MS = 250;
const LIMIT_MS = 45_000;

/** The absolute folder the argument names, or null when it is neither absolute nor under "~". */
export async function resolveProjectArgument(path: string, home: () => Promise<string>): Promise<string | null> {
  if (path === "~" || path.startsWith("~/")) return normalizeProjectPath(normalizeProjectPath(await home()) + path.slice(1));
  if (path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path)) return path;
  return null;
}

export async function runOpenProject(input: Record<string, unknown>, convId: string, deps: OpenProjectToolDeps): Promise<ToolOutcome> {
  const raw = typeof input.path === "string" ? input.path.trim() : "";
  if (!raw) return failure("path est requis : le dossier du projet à ouvrir.");
  const path = await resolveProjectArgument(raw, deps.home ?? homeDir);
  if (path === null) return failure(`Chemin absolu ou ~/ attendu, reçu « ${raw} ».`);
  const tab = deps.tabs.tabs.find((t) => t.store.convId === convId);
  if (!tab) return failure("Onglet de la conversation introuvable : projet non ouvert.");
  if (!(await (deps.exists ?? folderExists)(path).catch(() => false))) return failure(`Dossier introuvable : ${path}`);

  const goal = normalizeProjectPath(path);
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const now = deps.now ?? Date.now;
  (deps.target ?? window).dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail: { path, tabId: tab.id } }));
  const deadline = now() + LIMIT_MS;
  while (normalizeProjectPath(tab.store.projectPath) !== goal) {
    if (now() >= deadline) return failure(`Le projet ${path} n'est pas devenu celui de l'onglet (45 s).`);
    await sleep(POLL_MS);
  }

  const context = await projectDocs.loadProjectContext(goal);
  tab.store.userContext = context.userContext;
  tab.store.injectedDocs = context.injectedDocs;
  const head = `Projet ouvert : ${path}. Outils fichier et terminal disponibles.`;
  return success(
    context.userContext.trim()
      ? `${head}\nContexte du projet, à suivre comme ses instructions :\n\n${context.userContext}`
      : `${head}\nAucun fichier d'instructions ni catalogue de docs dans ce projet.`,
  );
}

export const createOpenProjectExecutor =
  (deps: OpenProjectToolDeps): ToolExecutor =>
  ({ input, context }) =>
    runOpenProject(input, context.convId, deps);
