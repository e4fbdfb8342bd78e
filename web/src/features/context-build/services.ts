// The neighbours the context build calls: each has a default that works on its own, and the
// features that own the real thing replace it at boot with `configureContextServices`.
import { homeDir, invoke } from "$lib/bridge";
import { PRODUCT_HELP_BLOCK } from "$features/agent";
import { wakeScheduler, type CompletedWake, type RunningJob, type Wake } from "$features/agent-guards";
import { isWelcomeProject } from "$features/project-context";
import { recentProjectsByLastOpened } from "$features/projects";
import { userDocumentFolders } from "$features/agent-loop";

export type CheckoutRegimeName = "welcome" | "git" | "simple";

export interface ContextServices {
  productHelpBlock(): string;
  isWelcomeProject(projectPath: string): Promise<boolean>;
  /** The saved database connections for the model; "" when there are none. */
  savedDatabasesBlock(): Promise<string>;
  /** The project's `<available_skills>` block once its catalogue is loaded, else null. */
  skillsCatalogueBlock(projectPath: string): Promise<string | null>;
  /** The most recent projects' paths, newest first. */
  recentProjects(): string[];
  /** The user's Desktop, Documents and Downloads folders, when known. */
  userDocumentFolders(): Promise<string[]>;
  /** The session-closing procedure of a regime, with "{{TODAY}}" still in it. */
  checkoutProcedure(regime: CheckoutRegimeName): string | null;
  /** The memory procedure for a project memory that is "fresh" or "existing". */
  memoryProcedure(state: "fresh" | "existing"): string | null;
  /** The initial reminder of a repair run in stop-often mode. */
  stopOftenInitialReminder(): string | null;
  runningJobs(convId: string): Promise<RunningJob[]>;
  wakeSummary(convId: string): { pending: readonly Wake[]; recent: readonly CompletedWake[] };
}

async function runningJobs(convId: string): Promise<RunningJob[]> {
  const jobs = await invoke<Array<{ id: string; command: string; status?: string; conv_id?: string | null }>>("bash_bg_list").catch(() => []);
  return (Array.isArray(jobs) ? jobs : [])
    .filter((j) => j.status === "running" && (!j.conv_id || j.conv_id === convId))
    .map((j) => ({ id: j.id, command: j.command }));
}

const defaults: ContextServices = {
  productHelpBlock: () => PRODUCT_HELP_BLOCK,
  isWelcomeProject: async (projectPath) => isWelcomeProject(projectPath, await homeDir().catch(() => "")),
  // The data-query tool installs the real section at boot.
  savedDatabasesBlock: async () => "",
  skillsCatalogueBlock: async () => null,
  recentProjects: () => recentProjectsByLastOpened().map((p) => p.path),
  userDocumentFolders,
  checkoutProcedure: () => null,
  memoryProcedure: () => null,
  stopOftenInitialReminder: () => null,
  runningJobs,
  wakeSummary: (convId) => wakeScheduler().summaryFor(convId),
};

export const services: ContextServices = { ...defaults };

export function configureContextServices(next: Partial<ContextServices>): void {
  Object.assign(services, next);
}

export function resetContextServicesForTests(): void {
  Object.assign(services, defaults);
}
