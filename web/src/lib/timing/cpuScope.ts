// CPU scopes: opened around a timed flow and closed for the CPU time the flow took.

/**
 * The page's cumulative CPU time in milliseconds, or undefined when it cannot be read. The web
 * view offers no such reading here, so scopes answer undefined unless a reader is installed.
 */
export type CpuClock = () => number | undefined;
let cpuClock: CpuClock = () => undefined;

export function setCpuClock(clock: CpuClock | null): void {
  cpuClock = clock ?? (() => undefined);
}

export interface CpuScope {
  label: string;
  startCpuMs: number | undefined;
}

const readCpu = (): number | undefined => {
  try {
    const v = cpuClock();
    return typeof v === "number" && Number.isFinite(v) ? v : undefined;
  } catch {
    return undefined;
  }
};

export function startCpuScope(label: string): CpuScope {
  return { label, startCpuMs: readCpu() };
}

/** The CPU time spent since the scope opened, or undefined when either reading is missing. */
export function finishCpuScope(scope: CpuScope | null | undefined): number | undefined {
  if (!scope || scope.startCpuMs === undefined) return undefined;
  const end = readCpu();
  if (end === undefined) return undefined;
  const spent = end - scope.startCpuMs;
  return spent >= 0 ? spent : undefined;
}
