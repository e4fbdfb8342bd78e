import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  settings,
  initSettings,
  rehydrateSettings,
  persistSharedSetting,
  resetAllSettings,
  resetSettingsForTests,
  MIGRATED_SETTINGS_KEYS,
  SETTINGS_FILE,
} from "./index.ts";
import { fakeStoreService, installFakeShell, MemoryStorage, type FakeShell } from "../testing/fakeShell.ts";
import { fakeIpcServer } from "../testing/fakeIpcServer.ts";
import { makeTransport, setCallCoalescing, setTransport } from "$shell/transport";

describe("settings store", () => {
  let shell: FakeShell;
  let local: MemoryStorage;
  beforeEach(() => {
    resetSettingsForTests();
    local = new MemoryStorage();
    vi.stubGlobal("localStorage", local);
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    shell?.uninstall();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("lists the 54 migrated keys once each", () => {
    expect(MIGRATED_SETTINGS_KEYS).toHaveLength(54);
    expect(new Set(MIGRATED_SETTINGS_KEYS).size).toBe(54);
  });

  it("migrates page storage into the store; a value already in the store wins", async () => {
    const service = fakeStoreService({ [SETTINGS_FILE]: { zvd_theme: "dark", zvd_zoom: null } });
    shell = installFakeShell(service.handlers);
    local.setItem("zvd_theme", "light");
    local.setItem("zvd_zoom", "1.2");
    local.setItem("zentrova.tldrMode", "1");
    local.setItem("zentrova.showErrorCodes", "1");
    await initSettings();
    const file = service.files.get(SETTINGS_FILE)!;
    expect(file.get("zvd_theme")).toBe("dark");
    expect(file.get("zvd_zoom")).toBe("1.2");
    expect(file.get("zentrova.tldrMode")).toBe("1");
    expect(local.getItem("zvd_theme")).toBeNull();
    expect(local.getItem("zentrova.tldrMode")).toBeNull();
    expect(local.getItem("zentrova.showErrorCodes")).toBe("1");
    expect(settings.getItem("zvd_theme")).toBe("dark");
    expect(service.saves).toBe(1);
  });

  it("opens in one round trip during the boot, and one more for a key the store lacks", async () => {
    const service = fakeStoreService({ [SETTINGS_FILE]: { zvd_theme: "dark", telemetry_opt_in: "false" } });
    const server = fakeIpcServer(service.handlers);
    setTransport(makeTransport({ key: "K", label: "main" }, "http:", server.fetch));
    setCallCoalescing(true);
    try {
      await initSettings();
      expect(server.rounds()).toEqual([["plugin:store|load", "plugin:store|save", "plugin:store|entries"]]);
      expect(settings.getItem("zvd_theme")).toBe("dark");

      // The consent answer is copied back to page storage at every boot: the store has it.
      resetSettingsForTests();
      local.setItem("telemetry_opt_in", "true");
      await initSettings();
      expect(server.rounds()[1]).toEqual(["plugin:store|load", "plugin:store|get", "plugin:store|save", "plugin:store|entries"]);
      expect(server.rounds()).toHaveLength(2);
      expect(settings.getItem("telemetry_opt_in")).toBe("false");
      expect(local.getItem("telemetry_opt_in")).toBeNull();

      resetSettingsForTests();
      local.setItem("zvd_zoom", "1.2");
      local.setItem("zvd_theme", "light");
      await initSettings();
      expect(server.rounds().slice(2)).toEqual([["plugin:store|load", "plugin:store|get", "plugin:store|get", "plugin:store|save", "plugin:store|entries"], ["plugin:store|set"]]);
      expect(settings.getItem("zvd_zoom")).toBe("1.2");
      expect(settings.getItem("zvd_theme")).toBe("dark");
      expect(service.files.get(SETTINGS_FILE)!.get("zvd_zoom")).toBe("1.2");
      expect(local.getItem("zvd_zoom")).toBeNull();
    } finally {
      setCallCoalescing(false);
      setTransport(null);
    }
  });

  it("runs on the cache alone when the store is unavailable", async () => {
    shell = installFakeShell({});
    await initSettings();
    expect(console.warn).toHaveBeenCalledWith("[settings] init failed — defaults appliqués", expect.anything());
    settings.setItem("zvd_zoom", "1.5");
    expect(settings.getItem("zvd_zoom")).toBe("1.5");
    await expect(persistSharedSetting("k", "v")).rejects.toThrow("settings store unavailable");
    resetSettingsForTests();
    await initSettings();
    expect(settings.getItem("zvd_zoom")).toBeNull();
  });

  it("writes and removes through the store without waiting", async () => {
    const service = fakeStoreService();
    shell = installFakeShell(service.handlers);
    await initSettings();
    settings.setItem("zentrova.trustDefault", "1");
    expect(settings.getItem("zentrova.trustDefault")).toBe("1");
    await Promise.resolve();
    expect(service.files.get(SETTINGS_FILE)!.get("zentrova.trustDefault")).toBe("1");
    settings.removeItem("zentrova.trustDefault");
    expect(settings.getItem("zentrova.trustDefault")).toBeNull();
  });

  it("reaches a second window through persistSharedSetting and rehydrateSettings", async () => {
    const service = fakeStoreService();
    shell = installFakeShell(service.handlers);
    await initSettings();
    const savesBefore = service.saves;
    await persistSharedSetting("zentrova.dictationPick.glossary", "a, b");
    expect(service.saves).toBe(savesBefore + 1);
    // The other window: its own cache, same file.
    resetSettingsForTests();
    await initSettings();
    service.files.get(SETTINGS_FILE)!.set("zentrova.dictationPick.glossary", "c");
    expect(settings.getItem("zentrova.dictationPick.glossary")).toBe("a, b");
    await rehydrateSettings();
    expect(settings.getItem("zentrova.dictationPick.glossary")).toBe("c");
  });

  it("reset clears exactly the migrated keys", async () => {
    const service = fakeStoreService({
      [SETTINGS_FILE]: {
        zvd_theme: "dark",
        telemetry_opt_in: "true",
        zvd_history_opened_at_v1: "{}",
        "zentrova.connector.gmail.enabled": "false",
      },
    });
    shell = installFakeShell(service.handlers);
    await initSettings();
    local.setItem("zvd_text_size", "15");
    await resetAllSettings();
    const file = service.files.get(SETTINGS_FILE)!;
    expect([...file.keys()].sort()).toEqual(["zentrova.connector.gmail.enabled", "zvd_history_opened_at_v1"]);
    expect(settings.getItem("zvd_theme")).toBeNull();
    expect(settings.getItem("zvd_history_opened_at_v1")).toBe("{}");
    expect(local.getItem("zvd_text_size")).toBeNull();
  });
});
