// CPU scopes: opened around a timed flow and closed for the CPU time the flow took, read from the
// back end's process snapshot and the web view's cumulative snapshot.
import { invoke, isShellAvailable } from "$lib/bridge";

/** A snapshot answer: a number of ms, or {cpuMs, cycles}; anything else counts as no reading. */
export type CpuClock = () => unknown;

export interface CpuReading {
  cpuMs: number;
  cycles?: number;
  /** The web process's resident memory, when its snapshot gives it. */
  residentBytes?: number;
}

const none: CpuClock = () => undefined;
let processClock: CpuClock = none;
let webviewClock: CpuClock = none;

/** Installs the two snapshot readers; null puts back "no reading". */
export function setCpuClock(process: CpuClock | null, webview: CpuClock | null = null): void {
  processClock = process ?? none;
  webviewClock = webview ?? none;
}

/** The back end's two snapshot commands as the page's clocks (outside the shell, none). */
export function installBackendCpuClock(): void {
  if (!isShellAvailable()) return;
  setCpuClock(
    () => invoke("timing_process_cpu_snapshot"),
    () => invoke("timing_webview_cpu_snapshot"),
  );
}

const validMs = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

/** A snapshot answer counts only as a finite number ≥ 0, or an object whose `cpuMs` is one. */
export function cpuReadingOf(answer: unknown): CpuReading | undefined {
  if (validMs(answer)) return { cpuMs: answer };
  if (answer && typeof answer === "object") {
    const { cpuMs, cycles, residentBytes } = answer as { cpuMs?: unknown; cycles?: unknown; residentBytes?: unknown };
    if (!validMs(cpuMs)) return undefined;
    const reading: CpuReading = { cpuMs };
    if (typeof cycles === "number" && Number.isFinite(cycles)) reading.cycles = cycles;
    if (validMs(residentBytes)) reading.residentBytes = residentBytes;
    return reading;
  }
  return undefined;
}

async function read(clock: CpuClock): Promise<CpuReading | undefined> {
  try {
    return cpuReadingOf(await clock());
  } catch {
    return undefined;
  }
}

/** One reading of the calling window's web process (CPU and memory), or nothing. */
export const readWebviewProcess = (): Promise<CpuReading | undefined> => read(webviewClock);

function logicalProcessors(): number {
  const n = (globalThis.navigator as Navigator | undefined)?.hardwareConcurrency;
  return typeof n === "number" && n > 0 ? n : 1;
}

const uuid = (): string =>
  typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(16).slice(2)}`;

/** One CPU figure of an execution, with the leaf ids of what it counted. */
export interface CpuMeasure {
  executionId: string;
  cpuMs: number | undefined;
  leafIds: string[];
}

// A newer measure of a scope makes the older one's figure void: both would count the same time.
// Generations come from one counter, so a scope label forgotten at its end never reuses one.
const generations = new Map<string, number>();
let lastGeneration = 0;

export interface CpuScope {
  label: string;
  generation: number;
  executionId: string;
  startedPerf: number;
  process: Promise<CpuReading | undefined>;
  webview: Promise<CpuReading | undefined>;
}

export function startCpuScope(label: string): CpuScope {
  const generation = ++lastGeneration;
  generations.set(label, generation);
  return {
    label,
    generation,
    executionId: `scope:${label}:${uuid()}`,
    startedPerf: performance.now(),
    process: read(processClock),
    webview: read(webviewClock),
  };
}

/** A process CPU difference, by the rules that make it a measure. */
function processDifference(start: CpuReading | undefined, end: CpuReading | undefined, elapsedMs: number): number | undefined {
  if (!start || !end) return undefined;
  const spent = end.cpuMs - start.cpuMs;
  if (!Number.isFinite(spent) || spent < 0) return undefined;
  // A coarse clock that did not move while the finer one did is no measure of zero.
  if (spent === 0 && start.cycles !== undefined && end.cycles !== undefined && end.cycles > start.cycles) return undefined;
  if (spent > (Math.max(0, elapsedMs) + 1) * logicalProcessors()) return undefined;
  return spent;
}

/** The scope's process measure and the web view's measure of the same execution. */
export async function finishCpuMeasures(scope: CpuScope | null | undefined): Promise<CpuMeasure[]> {
  if (!scope) return [];
  const current = generations.get(scope.label) === scope.generation;
  if (current) generations.delete(scope.label);
  // A newer measure of the same scope started: this one gives no figure at all.
  if (!current) return [];
  const [endProcess, endWebview] = [read(processClock), read(webviewClock)];
  const elapsedMs = performance.now() - scope.startedPerf;
  const [p0, p1, w0, w1] = await Promise.all([scope.process, endProcess, scope.webview, endWebview]);
  const processMs = processDifference(p0, p1, elapsedMs);
  const webviewSpent = w0 && w1 ? w1.cpuMs - w0.cpuMs : undefined;
  return [
    { executionId: scope.executionId, cpuMs: processMs, leafIds: [scope.executionId] },
    {
      executionId: `${scope.executionId}:webview`,
      cpuMs: webviewSpent !== undefined && Number.isFinite(webviewSpent) && webviewSpent >= 0 ? webviewSpent : undefined,
      leafIds: [`webview-cumulative:${scope.executionId}`],
    },
  ];
}

export interface CpuSum {
  sumCpuMs: number;
  cpuCount: number;
  duplicateLeafIds: string[];
}

/** Sums measures: one per execution, none without a figure, none that shares a leaf already counted. */
export function sumCpuMeasures(measures: readonly CpuMeasure[]): CpuSum {
  const executions = new Set<string>();
  const leaves = new Set<string>();
  const duplicates = new Set<string>();
  let sumCpuMs = 0;
  let cpuCount = 0;
  for (const m of measures) {
    if (executions.has(m.executionId)) continue;
    executions.add(m.executionId);
    if (!validMs(m.cpuMs)) continue;
    const shared = m.leafIds.filter((id) => leaves.has(id));
    if (shared.length > 0) {
      for (const id of shared) duplicates.add(id);
      continue;
    }
    for (const id of m.leafIds) leaves.add(id);
    sumCpuMs += m.cpuMs;
    cpuCount += 1;
  }
  return { sumCpuMs, cpuCount, duplicateLeafIds: [...duplicates].sort() };
}

/** The CPU time the flow took (the process's and the web view's), or undefined when neither was measured. */
export async function finishCpuScope(scope: CpuScope | null | undefined): Promise<number | undefined> {
  const sum = sumCpuMeasures(await finishCpuMeasures(scope));
  return sum.cpuCount > 0 ? sum.sumCpuMs : undefined;
}

export function resetCpuScopesForTests(): void {
  generations.clear();
}
