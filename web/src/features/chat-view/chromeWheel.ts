// The wheel over the message list folds the chrome (composer and status line) by degrees; once
// the wheel rests the chrome eases to whichever end it is closer to.

export interface ChromeWheelDeps {
  onProgress(progress: number): void;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  frame?: (step: () => void) => unknown;
  cancelFrame?: (handle: unknown) => void;
  now?: () => number;
}

/** Wheel pixels for the whole fold. */
export const CHROME_WHEEL_PX = 240;
export const CHROME_REST_MS = 180;
export const CHROME_EASE_MS = 320;

export function createChromeWheel(deps: ChromeWheelDeps) {
  const later = deps.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const cancel = deps.clearTimeout ?? ((h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>));
  const frame = deps.frame ?? ((step) => requestAnimationFrame(step));
  const cancelFrame = deps.cancelFrame ?? ((h) => cancelAnimationFrame(h as number));
  const now = deps.now ?? (() => performance.now());
  let progress = 0;
  let timer: unknown = null;
  let easing: unknown = null;

  function set(value: number): void {
    progress = Math.min(1, Math.max(0, value));
    deps.onProgress(progress);
  }
  function settle(): void {
    const from = progress;
    const to = progress >= 0.5 ? 1 : 0;
    const start = now();
    const ease = () => {
      const t = Math.min(1, (now() - start) / CHROME_EASE_MS);
      set(from + (to - from) * (1 - (1 - t) ** 3));
      if (t < 1) easing = frame(ease);
    };
    ease();
  }
  function stop(): void {
    if (easing !== null) cancelFrame(easing);
    easing = null;
    if (timer !== null) cancel(timer);
    timer = null;
  }
  return {
    wheel(deltaY: number): void {
      stop();
      set(progress + deltaY / CHROME_WHEEL_PX);
      timer = later(settle, CHROME_REST_MS);
    },
    reset(): void {
      set(0);
    },
    dispose: stop,
  };
}
