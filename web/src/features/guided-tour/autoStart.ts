// The tour starts by itself once per page load, in the main window, on a fresh installation:
// as soon as an empty conversation and its input row are on screen, for a few seconds at most.

export const AUTO_START_WINDOW_MS = 4000;
/** How often a tour held back by a first-run dialog looks again. */
export const HELD_RECHECK_MS = 250;

export interface AutoStartDeps {
  windowLabel(): string;
  isTourDone(): Promise<boolean>;
  /** The active conversation is empty, has no pending choice, and its input row exists. */
  ready(): boolean;
  start(): void;
  /** Another first-run dialog is in front: the wait starts over once it is gone. */
  held?(): boolean;
  frame(cb: (now: number) => void): number;
  cancelFrame(id: number): void;
  setTimer(cb: () => void, ms: number): number;
  clearTimer(id: number): void;
}

let attempted = false;

/** Returns a cancel for a wait still running. */
export function autoStartTour(deps: AutoStartDeps): () => void {
  if (attempted || deps.windowLabel() !== "main") return () => {};
  attempted = true;
  let stopped = false;
  let cancel: (() => void) | null = null;
  void deps.isTourDone().then((done) => {
    if (done || stopped) return;
    let since: number | null = null;
    const nextFrame = () => {
      const id = deps.frame(poll);
      cancel = () => deps.cancelFrame(id);
    };
    const poll = (now: number) => {
      cancel = null;
      if (stopped) return;
      // A first-run dialog in front (the error-report question) holds the tour back, clock
      // included. It may stay open for hours: looking again on every frame would keep the idle
      // page rendering all that time.
      if (deps.held?.()) {
        since = null;
        const id = deps.setTimer(() => {
          cancel = null;
          if (!stopped) nextFrame();
        }, HELD_RECHECK_MS);
        cancel = () => deps.clearTimer(id);
        return;
      }
      since ??= now;
      if (deps.ready()) return deps.start();
      if (now - since < AUTO_START_WINDOW_MS) nextFrame();
    };
    nextFrame();
  });
  return () => {
    stopped = true;
    cancel?.();
    cancel = null;
  };
}

export function resetAutoStartForTests(): void {
  attempted = false;
}
