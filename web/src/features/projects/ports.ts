// What a project open needs from the documentation memory and the timing observatory. The
// timing is plugged in at start; until then the steps run untimed. Tests replace either.
import { collectDocs, emptyCatalogNotice, loadProjectContext } from "$features/project-context";

/** What a project open keeps of the project's context; the catalog entries pass through as they are. */
export interface ProjectContext {
  docs: unknown[];
  userContext: string;
  injectedDocs: unknown[];
  contextFileCount: number;
}

export interface ProjectDocsPort {
  collectDocs(docFolder: string, marks: unknown[] | undefined, caller: string): Promise<unknown[]>;
  loadProjectContext(projectPath: string): Promise<ProjectContext>;
  /** The notice for a project whose doc folder gave no document. */
  emptyDocsNotice(docFolder: string): string;
}

export interface CpuSample {
  finish(): Promise<number | undefined>;
}

export interface TimingMark {
  key: string;
  label: string;
  ms: number;
}

export interface ProjectTimingPort {
  measureStep<T>(step: string, run: () => Promise<T>, attrs?: Record<string, unknown>): Promise<T>;
  recordTimingFlow(flow: string, label: string, marks: TimingMark[], opts: { note?: string; cpuMs?: number }): void;
  sampleCpu(flow: string): CpuSample;
}

const memory: ProjectDocsPort = {
  collectDocs: (folder, marks, caller) => collectDocs(folder, marks as Parameters<typeof collectDocs>[1], caller),
  loadProjectContext,
  emptyDocsNotice: emptyCatalogNotice,
};

const untimed: ProjectTimingPort = {
  measureStep: (_step, run) => run(),
  recordTimingFlow: () => {},
  sampleCpu: () => ({ finish: async () => undefined }),
};

export let projectDocs: ProjectDocsPort = memory;
export let projectTiming: ProjectTimingPort = untimed;

export function configureProjectPorts(ports: { docs?: Partial<ProjectDocsPort>; timing?: Partial<ProjectTimingPort> }): void {
  if (ports.docs) projectDocs = { ...projectDocs, ...ports.docs };
  if (ports.timing) projectTiming = { ...projectTiming, ...ports.timing };
}

export function resetProjectPortsForTests(): void {
  projectDocs = memory;
  projectTiming = untimed;
}
