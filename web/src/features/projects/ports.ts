// What a project open needs from the documentation memory and the timing observatory. Both are
// plugged in at start; until then a project opens with an empty catalog and untimed steps.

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
  finish(): number | undefined;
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

const EMPTY_DOCS_NOTICE = "Aucun doc velmora dans doc/ — le navigateur de docs est vide (le chat reste disponible).";

const noDocs: ProjectDocsPort = {
  collectDocs: async () => [],
  loadProjectContext: async () => ({ docs: [], userContext: "", injectedDocs: [], contextFileCount: 0 }),
  emptyDocsNotice: () => EMPTY_DOCS_NOTICE,
};

const untimed: ProjectTimingPort = {
  measureStep: (_step, run) => run(),
  recordTimingFlow: () => {},
  sampleCpu: () => ({ finish: () => undefined }),
};

export let projectDocs: ProjectDocsPort = noDocs;
export let projectTiming: ProjectTimingPort = untimed;

export function configureProjectPorts(ports: { docs?: Partial<ProjectDocsPort>; timing?: Partial<ProjectTimingPort> }): void {
  if (ports.docs) projectDocs = { ...projectDocs, ...ports.docs };
  if (ports.timing) projectTiming = { ...projectTiming, ...ports.timing };
}

export function resetProjectPortsForTests(): void {
  projectDocs = noDocs;
  projectTiming = untimed;
}
