// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetSettingsForTests } from "$lib/settings";
import { loadCfg, resetPerfTogglesForTests, setCfgValue } from "$lib/tuning";
import { nextWatcherGeneration, registerWatcher, resetWatchersForTests } from "./index";

beforeEach(() => {
  resetSettingsForTests();
  resetPerfTogglesForTests();
  localStorage.clear();
  resetWatchersForTests();
});

describe("watchers on unload", () => {
  it.each([
    ["on", 1, 1],
    ["off", 0, 0],
  ])("with the toggle %s, leaving the page closes %i watcher(s)", (_state, value, closed) => {
    if (value === 0) setCfgValue(loadCfg(), "perf_watchers_close_on_unload", 0);
    const close = vi.fn();
    registerWatcher(nextWatcherGeneration(), close);
    window.dispatchEvent(new Event("pagehide"));
    expect(close).toHaveBeenCalledTimes(closed);
  });
});
