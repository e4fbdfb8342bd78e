import { beforeEach, describe, expect, it, vi } from "vitest";
import { closeAllWatchers, closeStaleWatchers, closeWatcher, countStaleWatchers, nextWatcherGeneration, registerWatcher, resetWatchersForTests } from "./index";

beforeEach(() => resetWatchersForTests());

describe("watcher generations", () => {
  it("closes older generations on restart and everything on unload", () => {
    const g1 = nextWatcherGeneration();
    const old = vi.fn();
    registerWatcher(g1, old);
    const g2 = nextWatcherGeneration();
    const fresh = vi.fn();
    registerWatcher(g2, fresh);
    expect(countStaleWatchers()).toBe(1);
    expect(closeStaleWatchers()).toBe(1);
    expect([old.mock.calls.length, fresh.mock.calls.length]).toEqual([1, 0]);
    expect(closeAllWatchers()).toBe(1);
  });

  it("closes a handle once, and forgets it even when close throws", () => {
    const close = vi.fn(() => {
      throw new Error("gone");
    });
    const h = registerWatcher(nextWatcherGeneration(), close);
    closeWatcher(h);
    closeWatcher(h);
    expect(close).toHaveBeenCalledTimes(1);
    expect(closeAllWatchers()).toBe(0);
  });
});
