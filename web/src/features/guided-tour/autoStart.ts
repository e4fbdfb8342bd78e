// The tour starts by itself once per page load, in the main window, on a fresh installation:
// as soon as an empty conversation and its input row are on screen, for a few seconds at most.

export const AUTO_START_WINDOW_MS = 4000;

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
}

let attempted = false;

/** Returns a cancel for a wait still running. */
export function autoStartTour(deps: AutoStartDeps): () => void {
  if (attempted || deps.windowLabel() !== "main") return () => {};
  attempted = true;
  let stopped = false;
  let frameId: number | null = null;
  void deps.isTourDone().then((done) => {
    if (done || stopped) return;
    let since: number | null = null;
    const poll = (now: number) => {
      frameId = null;
      if (stopped) return;
      // A first-run dialog in front (the error-report question) holds the tour back, clock included.
      if (deps.held?.()) since = now;
      since ??= now;
      if (!deps.held?.() && deps.ready()) return deps.start();
      if (now - since < AUTO_START_WINDOW_MS) frameId = deps.frame(poll);
    };
    frameId = deps.frame(poll);
  });
  return () => {
    stopped = true;
    if (frameId !== null) deps.cancelFrame(frameId);
  };
}

export function resetAutoStartForTests(): void {
  attempted = false;
}
