import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { closeAllWatchers, closeStaleWatchers, closeWatcher, countStaleWatchers, nextWatcherGeneration, openWatcher, registerWatcher, resetWatchersForTests } from "./index";

let shell: FakeShell | null = null;
beforeEach(() => resetWatchersForTests());
afterEach(() => {
  shell?.uninstall();
  shell = null;
});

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

describe("opened watches", () => {
  // The shell answers the watch call only when the test opens it.
  function watchService(): FakeShell & { open(): void } {
    let id = 0;
    let open: () => void = () => {};
    const opened = new Promise<void>((resolve) => (open = resolve));
    shell = installFakeShell({
      "plugin:fs|watch": async () => {
        await opened;
        return ++id;
      },
      "plugin:fs|unwatch": () => null,
    });
    return Object.assign(shell, { open });
  }

  it("unwatches a watch of an older generation on restart", async () => {
    const s = watchService();
    const opening = openWatcher(nextWatcherGeneration(), "/p/.kelvra/skills", () => {}, { recursive: true });
    s.open();
    expect(await opening).not.toBeNull();
    nextWatcherGeneration();
    expect(closeStaleWatchers()).toBe(1);
    expect(s.callsOf("plugin:fs|unwatch").map((c) => c.args)).toEqual([{ id: 1 }]);
  });

  it("closes at once a watch whose generation went stale while it opened", async () => {
    const s = watchService();
    const opening = openWatcher(nextWatcherGeneration(), "/p", () => {});
    nextWatcherGeneration();
    s.open();
    expect(await opening).toBeNull();
    expect(s.callsOf("plugin:fs|unwatch")).toHaveLength(1);
    expect(closeAllWatchers()).toBe(0);
  });
});
