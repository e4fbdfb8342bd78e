import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeStoreService, installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { initSettings, resetSettingsForTests, settings } from "$lib/settings";
import { effectiveContextConfig, getProjectOverride, setProjectOverride } from "$features/project-context";
import { APP_SETTINGS_TABLE, readAppSettings, updateAppSettings, updateAppSettingsApprovalLine, unknownKeyMessage } from "./appSettings";
import { readContextSettings, updateContextSettings } from "./contextSettingsTools";
import { openSettingsTool, resolveSettingsTarget, visibleSections } from "./catalogue";

describe("the agent's settings tools", () => {
  let shell: FakeShell;
  beforeEach(async () => {
    resetSettingsForTests();
    vi.stubGlobal("localStorage", new MemoryStorage());
    vi.stubGlobal("document", { documentElement: { setAttribute() {}, removeAttribute() {}, style: { setProperty() {}, removeProperty() {} } }, querySelectorAll: () => [] });
    shell = installFakeShell(fakeStoreService().handlers);
    await initSettings();
  });
  afterEach(() => {
    shell?.uninstall();
    vi.unstubAllGlobals();
  });

  const good: Record<string, [input: unknown, stored: unknown]> = {
    zvd_theme: ["dark", "dark"],
    "zentrova.tldrMode": ["true", true],
    "zentrova.tts.enabled": [true, true],
    "zentrova.tts.engine": ["mistral", "mistral"],
    "zentrova.tts.voice": ["fr-FR-x", "fr-FR-x"],
    "zentrova.replySound.enabled": ["false", false],
    "zentrova.autoUpdate.enabled": ["false", false],
    "zentrova.sessionStateReminder.enabled": ["false", false],
    "zentrova.dictationPick.cleanupEnabled": ["false", false],
    "zentrova.dictationPick.biasingEnabled": ["false", false],
    "zentrova.dictationPick.glossary": ["Zentrova, Kelvra", "Zentrova, Kelvra"],
    "zentrova.dictationPick.finalPrompt": ["Fusionne.", "Fusionne."],
    "zentrova.dictation.minWaitMs": ["250.6", 251],
    "zentrova.dictation.minDoneVoies": [3, 3],
    "zentrova.dictation.llmMinAudioMs": ["0", 0],
    "zentrova.showErrorCodes": ["true", true],
  };
  const bad: Record<string, [input: unknown, message: string]> = {
    zvd_theme: ["Dark", 'zvd_theme attend une valeur parmi auto | light | dark, reçu "Dark"'],
    "zentrova.tldrMode": ["yes", 'zentrova.tldrMode attend un booléen (true/false), reçu "yes"'],
    "zentrova.tts.enabled": [1, "zentrova.tts.enabled attend un booléen (true/false), reçu 1"],
    "zentrova.tts.engine": ["openai", "zentrova.tts.engine attend une valeur parmi local | mistral"],
    "zentrova.tts.voice": ["v".repeat(201), "zentrova.tts.voice attend au plus 200 caractères, reçu 201"],
    "zentrova.replySound.enabled": ["", "attend un booléen"],
    "zentrova.autoUpdate.enabled": ["on", "attend un booléen"],
    "zentrova.sessionStateReminder.enabled": [0, "attend un booléen"],
    "zentrova.dictationPick.cleanupEnabled": ["TRUE", "attend un booléen"],
    "zentrova.dictationPick.biasingEnabled": [[], "attend un booléen"],
    "zentrova.dictationPick.glossary": [12, "zentrova.dictationPick.glossary attend une chaîne, reçu 12"],
    "zentrova.dictationPick.finalPrompt": ["p".repeat(8001), "attend au plus 8000 caractères, reçu 8001"],
    "zentrova.dictation.minWaitMs": ["10001", "zentrova.dictation.minWaitMs attend un nombre entre 0 et 10000, reçu 10001"],
    "zentrova.dictation.minDoneVoies": ["0", "attend un nombre entre 1 et 6, reçu 0"],
    "zentrova.dictation.llmMinAudioMs": ["beaucoup", 'zentrova.dictation.llmMinAudioMs attend un nombre, reçu "beaucoup"'],
    "zentrova.showErrorCodes": ["1", "attend un booléen"],
  };

  it("covers the sixteen exposed settings in their order", () => {
    expect(APP_SETTINGS_TABLE.map((s) => s.key)).toEqual(Object.keys(good));
    expect(Object.keys(bad)).toEqual(Object.keys(good));
  });

  it("writes each setting a good value and reads it back", async () => {
    for (const [key, [input, stored]] of Object.entries(good)) {
      const reply = JSON.parse(await updateAppSettings({ key, value: input }));
      expect(reply, key).toMatchObject({ key, value: stored, applied: true, applies: "live" });
      expect(JSON.parse(readAppSettings({ key })).value, key).toEqual(stored);
    }
    expect(settings.getItem("zentrova.dictation.minWaitMs")).toBe("251");
  });

  it("refuses each setting a wrong value, and an unknown key with the list of keys", async () => {
    for (const [key, [input, message]] of Object.entries(bad)) await expect(updateAppSettings({ key, value: input }), key).rejects.toThrow(message);
    expect(() => readAppSettings({ key: "theme" })).toThrow(unknownKeyMessage("theme"));
    expect(unknownKeyMessage("theme")).toContain("zvd_theme, zentrova.tldrMode");
    expect(() => readAppSettings({ key: 3 })).toThrow("key doit être une chaîne");
    await expect(updateAppSettings({ value: "x" })).rejects.toThrow("key est requis. Réglage inconnu");
    await expect(updateAppSettings({ key: "zvd_theme" })).rejects.toThrow("value est requis pour zvd_theme");
    const all = JSON.parse(readAppSettings({})).settings;
    expect(all).toHaveLength(16);
    expect(all[0]).toMatchObject({ key: "zvd_theme", values: ["auto", "light", "dark"], default: "auto" });
    expect(all[12]).toMatchObject({ min: 0, max: 10000 });
  });

  it("shows the change in one approval line, a long value cut to 80 characters", () => {
    const long = "terme ".repeat(40);
    const line = updateAppSettingsApprovalLine({ key: "zentrova.dictationPick.glossary", value: long });
    const after = line.split(" → ")[1]!;
    expect(after).toHaveLength(80);
    expect(after.endsWith("…")).toBe(true);
    expect(line.startsWith("Glossaire de dictée — zentrova.dictationPick.glossary : (vide) → terme terme")).toBe(true);
    expect(updateAppSettingsApprovalLine({ key: "zvd_theme", value: "Dark" })).toBe("Thème — zvd_theme : auto → Dark");
    expect(updateAppSettingsApprovalLine({})).toBe(unknownKeyMessage("(absente)"));
  });

  it("shares one override between a path with capitals and a trailing separator and its lower-case form", async () => {
    const reply = await updateContextSettings({ scope: "project", scan_names: "" }, "/Home/Moi/Projet\\");
    expect(reply).toBe("Réglages de contexte du projet relus (scope project) : 0 fichier(s), scan « désactivé ». Effet aux nouvelles conversations.");
    expect(effectiveContextConfig("/home/moi/projet")).toEqual({ files: [], scanNames: "", scope: "project" });
    expect(getProjectOverride("  /HOME/moi/projet/ ")?.scanNames).toBe("");
    setProjectOverride("/home/moi/projet", { enabled: false });
    expect(effectiveContextConfig("/Home/Moi/Projet").scope).toBe("global");
  });

  it("replaces the global context files, and refuses malformed input", async () => {
    const reply = await updateContextSettings({ scope: "global", files: [{ path: " ~/notes.md ", enabled: true, label: " " }] }, "");
    expect(reply).toBe("Réglages de contexte globaux relus : 1 fichier(s), scan « AGENTS.md ». Effet aux nouvelles conversations.");
    expect(JSON.parse(readContextSettings("")).global).toEqual({ files: [{ path: "~/notes.md", enabled: true }], scan_names: "AGENTS.md" });
    const cases: Array<[Record<string, unknown>, string, string]> = [
      [{ scope: "all", files: [] }, "/p", "scope doit valoir global ou project"],
      [{ scope: "global", files: {} }, "/p", "files doit être un tableau"],
      [{ scope: "global", files: [3] }, "/p", "files[0] doit être un objet"],
      [{ scope: "global", files: [{ path: " ", enabled: true }] }, "/p", "files[0].path est requis"],
      [{ scope: "global", files: [{ path: "a", enabled: "yes" }] }, "/p", "files[0].enabled doit être booléen"],
      [{ scope: "global", scan_names: 4 }, "/p", "scan_names doit être une chaîne"],
      [{ scope: "global" }, "/p", "fournis files et/ou scan_names"],
      [{ scope: "project", scan_names: "A.md" }, " / ", "Un projet doit être ouvert pour scope=project"],
    ];
    for (const [input, project, message] of cases) await expect(updateContextSettings(input, project), message).rejects.toThrow(message);
  });

  it("answers open_settings with the path, and the known ids for an unknown one", () => {
    const dispatched: unknown[] = [];
    const ports = { clickOpenCategory: () => false, dispatch: (_e: string, d: unknown) => dispatched.push(d) };
    expect(openSettingsTool({ setting: " tts " }, ports)).toMatch(/^Ouvert, rien changé\. Chemin à donner à l'utilisateur : Réglages \(.+\) › Son › « Voix de l’assistant »\.$/);
    expect(openSettingsTool({ setting: "sound" }, ports)).toMatch(/› Son\.$/);
    expect(dispatched).toEqual([{ category: "sound" }, { category: "sound" }]);
    expect(() => resolveSettingsTarget("volume")).toThrow(/^Réglage inconnu « volume »\. Connus : general, appearance, .*, unsafeBash, claudeCli\.$/);
    expect(visibleSections("general", "zoom").map((s) => s.id)).toEqual(["theme", "shortcuts"]);
  });
});
