// A slash command typed while a project is still opening waits briefly for it, under a turn of its
// own so that a send started meanwhile wins.
import { holdsTurnLock, releaseTurnLock, startTurnLock } from "./turnLock";

export const PROJECT_WAIT_MS = 3_000;

export interface ProjectLoadPorts {
  /** True while a project open is in flight. */
  loading(): boolean;
  /** Resolves true when the open in flight ends, false at the limit. */
  waitLoaded(limitMs: number): Promise<boolean>;
}

export async function waitForProjectBeforeCommand(
  store: { sendInFlight: boolean; turnLockGen: number },
  ports: ProjectLoadPorts,
  limitMs = PROJECT_WAIT_MS,
): Promise<"ready" | "not_ready" | "stopped"> {
  const gen = startTurnLock(store);
  try {
    const loaded = await ports.waitLoaded(limitMs).catch(() => false);
    if (!holdsTurnLock(store, gen)) return "stopped";
    return loaded && !ports.loading() ? "ready" : "not_ready";
  } finally {
    releaseTurnLock(store, gen);
  }
}

/** Follows the page's open-project requests and their answers. */
export function projectOpenTracker(target: EventTarget | undefined = globalThis as unknown as EventTarget): ProjectLoadPorts {
  let inFlight = 0;
  const waiters = new Set<() => void>();
  target?.addEventListener?.("zentrova:open-project-path", () => void inFlight++);
  target?.addEventListener?.("zentrova:project-opened", () => {
    inFlight = Math.max(0, inFlight - 1);
    if (inFlight === 0) for (const w of [...waiters]) w();
  });
  return {
    loading: () => inFlight > 0,
    waitLoaded: (limitMs) =>
      inFlight === 0
        ? Promise.resolve(true)
        : new Promise<boolean>((resolve) => {
            const done = (ok: boolean) => {
              clearTimeout(timer);
              waiters.delete(onLoaded);
              resolve(ok);
            };
            const onLoaded = () => done(true);
            const timer = setTimeout(() => done(false), limitMs);
            waiters.add(onLoaded);
          }),
  };
}
