// What held a page's main thread while a test ran: a heartbeat, whose longest gap shows whether
// anything held the page, and the browser's own long-task entries, whose longest is said in the
// test output. Tests bound them loosely (a busy machine stretches every task); the goals live in
// `make bench`.
import type { Page } from 'playwright-core';

export interface LongTasks {
  /** Starts watching, or starts over: what came before no longer counts. */
  start(): Promise<void>;
  /** The longest gap between two heartbeats since the start. */
  worstGap(): Promise<number>;
  /** The longest task since the start, said in the test output under `row`. */
  longest(row: string): Promise<number>;
}

export function longTasks(page: () => Page): LongTasks {
  return {
    start: () =>
      page().evaluate(() => {
        const beat = ((window as any).__zvBeat ??= { last: performance.now(), worst: 0, longestTask: 0, running: false });
        beat.worst = 0;
        beat.longestTask = 0;
        beat.last = performance.now();
        if (beat.running) return;
        beat.running = true;
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) beat.longestTask = Math.max(beat.longestTask, entry.duration);
        }).observe({ type: 'longtask' });
        const tick = () => {
          const now = performance.now();
          beat.worst = Math.max(beat.worst, now - beat.last);
          beat.last = now;
          setTimeout(tick, 25);
        };
        tick();
      }),
    worstGap: () => page().evaluate(() => (window as any).__zvBeat.worst as number),
    async longest(row) {
      const ms = await page().evaluate(() => (window as any).__zvBeat.longestTask as number);
      console.info(`[long task] ${row}: ${Math.round(ms)} ms`);
      return ms;
    },
  };
}
