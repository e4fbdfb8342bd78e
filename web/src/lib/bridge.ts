// The page command bridge: every back-end call of the page goes through `invoke` here, which
// passes it to the shell unchanged and counts and measures it for the diagnostics observers.
// State lives on window globals so modules and observers loaded at different times share it.
import { invoke as shellInvoke, type InvokeOptions } from "$shell/core";

export * from "$shell/index";
export { holdCallsUntil, setCallCoalescing } from "$shell/transport";
export type { InvokeOptions };

export interface IpcCount {
  issued: number;
  resolved: number;
  inFlight: number;
  maxInFlight: number;
}
export type IpcSpan = [name: string, durationMs: number, startMs: number];
export type IpcSpanObserver = (name: string, durationMs: number, startMs: number) => void;
export type IpcCrumbObserver = (name: string, durationMs: number, startMs: number, error?: unknown) => void;

declare global {
  interface Window {
    __keIpcCounts?: Record<string, IpcCount>;
    __keIpcSpanQueue?: IpcSpan[];
    __keIpcSpan?: IpcSpanObserver;
    __keIpcCrumb?: IpcCrumbObserver;
  }
}

export const IPC_SPAN_QUEUE_MAX = 256;

type Globals = Window;
const g = (): Globals => globalThis as unknown as Globals;

// Commands the back end answered "not found": asked once per page load, then refused here.
const missing = new Map<string, unknown>();
const isNotFound = (cmd: string, err: unknown): boolean => (err instanceof Error ? err.message : String(err)) === `Command ${cmd} not found`;

/** Test seam: forget the commands found missing. */
export function resetMissingCommandsForTests(): void {
  missing.clear();
}

export async function invoke<T = unknown>(
  cmd: string,
  args?: Record<string, unknown> | Uint8Array | number[] | null,
  options?: InvokeOptions,
): Promise<T> {
  const startMs = Date.now();
  const t0 = performance.now();
  try {
    const counts = (g().__keIpcCounts ??= {});
    const entry = (counts[cmd] ??= { issued: 0, resolved: 0, inFlight: 0, maxInFlight: 0 });
    entry.issued += 1;
    entry.inFlight += 1;
    if (entry.inFlight > entry.maxInFlight) entry.maxInFlight = entry.inFlight;
  } catch {
    /* counting never changes a call */
  }
  let ok = false;
  let result: T | undefined;
  let failure: unknown;
  try {
    if (missing.has(cmd)) throw missing.get(cmd);
    result = await shellInvoke<T>(cmd, (args ?? {}) as Record<string, unknown> | Uint8Array, options);
    ok = true;
  } catch (err) {
    failure = err;
    if (isNotFound(cmd, err)) missing.set(cmd, err);
  }
  const durationMs = performance.now() - t0;
  try {
    const span = g().__keIpcSpan;
    if (typeof span === "function") span(cmd, durationMs, startMs);
    else {
      const queue = (g().__keIpcSpanQueue ??= []);
      if (queue.length < IPC_SPAN_QUEUE_MAX) queue.push([cmd, durationMs, startMs]);
    }
  } catch {
    /* an observer that throws is ignored */
  }
  try {
    const crumb = g().__keIpcCrumb;
    if (typeof crumb === "function") {
      if (ok) crumb(cmd, durationMs, startMs);
      else crumb(cmd, durationMs, startMs, failure ?? "error");
    }
  } catch {
    /* an observer that throws is ignored */
  }
  try {
    const entry = g().__keIpcCounts?.[cmd];
    if (entry) {
      entry.resolved += 1;
      if (entry.inFlight > 0) entry.inFlight -= 1;
    }
  } catch {
    /* counting never changes a call */
  }
  if (!ok) throw failure;
  return result as T;
}
