// The tool registry that the start fills: the executors other features plug in, the refusals and
// the listeners of calls that ran. Running a call (the guards, the budgets, the built-in
// executors) loads with the first call, through dispatcherDoor.ts.
import { lazyPart, loadPart } from "$lib/ui";
import { onFlavor } from "$lib/flavor";
import type { LoopToolCall, ToolContext, ToolExecutor, ToolOutcome } from "./types";
import { clampToProject, stripExtendedPrefix, toolWorkingFolder } from "./toolPaths";
import { runBashCwdOf } from "./executors/shellFolder";

// The built-in executors, with the readers and shell helpers they need, load at the first tool call.
export const builtinsPart = lazyPart("Outils de l'agent", () => import("./executors/builtins"));

export const NO_PROJECT_TEXT =
  "Aucun projet ouvert — sans projet, read_file lit seulement un fichier déposé dans la conversation, ou un document (pdf, docx, xlsx…) par son chemin absolu sous Bureau, Documents ou Téléchargements. Ne pas chercher le fichier ailleurs : demander à l'utilisateur de le déposer ou de l'y déplacer, ou d'ouvrir un projet via \"Open project\".";

const executors = new Map<string, ToolExecutor>();

type ToolRanListener = (call: LoopToolCall, outcome: ToolOutcome) => void;
const ranListeners = new Set<ToolRanListener>();

/** Other features hear of each call that ran (the skills reload after a write into a skill folder). */
export function onToolRan(listener: ToolRanListener): () => void {
  ranListeners.add(listener);
  return () => ranListeners.delete(listener);
}

type ToolRefusal = (call: LoopToolCall, context: ToolContext) => string | null;
const refusals: ToolRefusal[] = [];

/** Other features refuse calls before any executor runs (the reviewers' read-only rule). */
export function registerToolRefusal(check: ToolRefusal): void {
  refusals.push(check);
}

/** Other features plug the executors of the tools they own in here. */
export function registerToolExecutor(name: string, executor: ToolExecutor): void {
  executors.set(name, executor);
}

// The start registers most executors only once the first view has painted: a call that comes
// before then waits for them rather than being told its tool does not exist.
export const TOOL_REGISTRATION_WAIT_MS = 15_000;
let markInstalled: () => void = () => {};
let installed = new Promise<void>((resolve) => (markInstalled = resolve));
let installedDone = false;

/** Called by the application root once the deferred registrations have run. */
export function markToolExecutorsInstalled(): void {
  installedDone = true;
  markInstalled();
}

/** Resolves once the registrations have run, or after `boundMs` when they never do. */
export function toolExecutorsInstalled(boundMs = TOOL_REGISTRATION_WAIT_MS): Promise<void> {
  if (installedDone) return Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, boundMs)));
  return Promise.race([installed, bound]).finally(() => clearTimeout(timer));
}

export function resetToolRegistrationForTests(): void {
  installedDone = false;
  installed = new Promise<void>((resolve) => (markInstalled = resolve));
}

/** The developer flavour runs this product's builds; the public one never gets the tool. */
export function installBuildTool(): () => void {
  return onFlavor((f) => {
    if (f === "developer") registerToolExecutor("build", async (args) => (await loadPart(builtinsPart)).buildTool(args));
  });
}

export const registeredExecutor = (name: string): ToolExecutor | undefined => executors.get(name);
export const toolRefusals = (): readonly ToolRefusal[] => refusals;
export const toolRanListeners = (): ReadonlySet<ToolRanListener> => ranListeners;

/** The folder relative file paths start from: the shell's folder, kept inside the project. */
export function projectRootOf(context: ToolContext): string {
  if (!context.projectPath) return "";
  const folder = toolWorkingFolder(context.runBashCwd ?? runBashCwdOf(context.convId), context.projectPath);
  return clampToProject(folder, stripExtendedPrefix(context.projectPath));
}
