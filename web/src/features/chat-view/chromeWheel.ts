// The wheel over the message list folds the chrome (composer and status line) by degrees; once
// the wheel rests the chrome eases to whichever end it is closer to.

/** Wheel pixels for the whole fold. */
export const CHROME_WHEEL_PX = 240;
export const CHROME_REST_MS = 180;
export const CHROME_EASE_MS = 320;

export function createChromeWheel(onProgress: (progress: number) => void) {
  let progress = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let easing = 0;

  function set(value: number): void {
    progress = Math.min(1, Math.max(0, value));
    onProgress(progress);
  }
  function settle(): void {
    const from = progress;
    const to = progress >= 0.5 ? 1 : 0;
    const start = performance.now();
    const ease = () => {
      const t = Math.min(1, (performance.now() - start) / CHROME_EASE_MS);
      set(from + (to - from) * (1 - (1 - t) ** 3));
      if (t < 1) easing = requestAnimationFrame(ease);
    };
    ease();
  }
  function stop(): void {
    cancelAnimationFrame(easing);
    clearTimeout(timer);
  }
  return {
    wheel(deltaY: number): void {
      stop();
      set(progress + deltaY / CHROME_WHEEL_PX);
      timer = setTimeout(settle, CHROME_REST_MS);
    },
    reset(): void {
      set(0);
    },
    dispose: stop,
  };
}
