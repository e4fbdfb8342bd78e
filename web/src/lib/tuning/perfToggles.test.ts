// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { settings, resetSettingsForTests } from "$lib/settings";
import {
  isPerfToggleOn,
  perfToggleSignature,
  resetPerfToggleCache,
  installPerfToggleWatch,
  lastPerfToggleChange,
  recordPerfToggleChange,
  resetPerfTogglesForTests,
  setCfgValue,
  loadCfg,
  PERF_TOGGLES,
  CSS_CONFIG_KEY,
  PERF_TOGGLE_CHANGE_KEY,
} from "./index.ts";

describe("performance toggles", () => {
  beforeEach(() => {
    resetSettingsForTests();
    resetPerfTogglesForTests();
    localStorage.clear();
  });

  it("has 50 toggles, all on without overrides", () => {
    expect(PERF_TOGGLES).toHaveLength(50);
    expect(perfToggleSignature()).toBe("v40:" + "1".repeat(50));
    expect(isPerfToggleOn("not_a_toggle")).toBe(true);
  });

  it("turns only the 37th character off for perf_request_gzip 0", () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ perf_request_gzip: 0 }));
    const sig = perfToggleSignature().slice(4);
    expect(sig[36]).toBe("0");
    expect(sig.replace(/1/g, "")).toBe("0");
  });

  it.each([
    ["1", true],
    [1, true],
    ["0", false],
    [0, false],
    ["yes", false],
  ])("reads a stored %j as %s", (value, on) => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ perf_markdown_memo: value }));
    expect(isPerfToggleOn("perf_markdown_memo")).toBe(on);
  });

  it("caches states until reset", () => {
    expect(isPerfToggleOn("perf_markdown_memo")).toBe(true);
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ perf_markdown_memo: 0 }));
    expect(isPerfToggleOn("perf_markdown_memo")).toBe(true);
    resetPerfToggleCache();
    expect(isPerfToggleOn("perf_markdown_memo")).toBe(false);
  });

  it("records catalogue changes from cfg-changed, but not other keys", () => {
    installPerfToggleWatch();
    isPerfToggleOn("perf_request_gzip");
    setCfgValue(loadCfg(), "chat_max_w", 800);
    expect(lastPerfToggleChange()).toBeNull();
    setCfgValue(loadCfg(), "perf_request_gzip", 0);
    expect(isPerfToggleOn("perf_request_gzip")).toBe(false);
    expect(lastPerfToggleChange()).toMatchObject({ key: "perf_request_gzip", on: false });
    expect(JSON.parse(localStorage.getItem(PERF_TOGGLE_CHANGE_KEY)!)).toMatchObject({ key: "perf_request_gzip", on: false });
    expect(recordPerfToggleChange("chat_max_w", true, 1)).toMatchObject({ key: "perf_request_gzip" });
  });

  it("ignores a stored last change whose time is not a number", () => {
    localStorage.setItem(PERF_TOGGLE_CHANGE_KEY, JSON.stringify({ key: "perf_request_gzip", on: true, at: "x" }));
    expect(lastPerfToggleChange()).toBeNull();
  });
});
