// The user's settings: one key-value file `settings.json` held by the shell's store service,
// read synchronously from an in-memory cache through `settings` (the page-storage calls).
import { openStore, type ShellStore } from "$shell/store";

export const SETTINGS_FILE = "settings.json";

/** Keys moved from page storage into the store at every start, and cleared by a reset. */
export const MIGRATED_SETTINGS_KEYS: readonly string[] = Object.freeze([
  // display and layout
  "zvd_theme",
  "zvd_zoom",
  "zvd_text_size",
  "zvd_line_height",
  "zvd_cssConfig_v1",
  "zvd_cssCP_ui",
  "zvd_tabs_rail_w",
  "zvd_doc_toc_w",
  "zvd_sidecar_w",
  "zvd_doc_sidebar_w",
  "zentrova.keybindingOverrides",
  "zentrova.keyboardActionMode.trigger",
  "zentrova.keyboardActionMode.shortcuts",
  // chat and agent
  "zentrova.tldrMode",
  "zentrova.trustDefault",
  "zentrova.contextFiles",
  "zentrova.contextScanNames",
  "zentrova.contextProjectOverrides",
  "zentrova.contextWindowOverrides",
  "zentrova.sessionStateReminder.enabled",
  "zentrova.sessionStateReminder.tokenBatch",
  "zentrova.skillDirs",
  "zentrova.codexServiceTier",
  "zentrova.dataProfile.enabled",
  // voice, sound and images
  "zentrova.replySound.enabled",
  "zentrova.replySound.path",
  "zentrova.tts.enabled",
  "zentrova.tts.voice",
  "zentrova.tts.engine",
  "zentrova.tts.mistralVoiceId",
  "zentrova.imageGeneration.endpoint",
  "zentrova.imageGeneration.model.draft",
  "zentrova.imageGeneration.model.detail",
  // dictation
  "zentrova.sttEngine",
  "zentrova.dictationPick.glossary",
  "zentrova.dictationPick.cleanupContext",
  "zentrova.dictationPick.biasingEnabled",
  "zentrova.dictationPick.cleanupEnabled",
  "zentrova.dictationPick.finalPrompt",
  "zentrova.dictationPick.finalModel",
  "zentrova.dictationPick.fanoutModels",
  "zentrova.dictationPick.cachedLlmModels",
  "zentrova.dictation.unionEnabled",
  "zentrova.dictation.minWaitMs",
  "zentrova.dictation.requiredSttVoies",
  "zentrova.dictation.llmMinAudioMs",
  "zentrova.dictation.minDoneVoies",
  "zentrova.dictation.sttVoies",
  "zentrova.dictationWindowMode",
  "zentrova.dictationWindowActions",
  // other
  "zentrova.autoUpdate.enabled",
  "zentrova.uiIssue.attachConversation",
  "zentrova.uiIssue.attachLogs",
  "telemetry_opt_in",
]);

export interface SettingsAdapter {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const cache = new Map<string, string>();
let store: ShellStore | null = null;
let initialized = false;

function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readPageStorage(key: string): string | null {
  try {
    return pageStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function removePageStorage(key: string): void {
  try {
    pageStorage()?.removeItem(key);
  } catch {
    /* ignored */
  }
}

function cacheValue(key: string, value: unknown): void {
  if (value === null || value === undefined) return;
  cache.set(key, typeof value === "string" ? value : JSON.stringify(value));
}

export const settings: SettingsAdapter = {
  getItem: (key) => cache.get(key) ?? null,
  setItem(key, value) {
    const text = String(value);
    cache.set(key, text);
    if (store) store.set(key, text).catch(() => {});
  },
  removeItem(key) {
    cache.delete(key);
    if (store) store.delete(key).catch(() => {});
  },
};

export async function initSettings(): Promise<void> {
  if (initialized) return;
  try {
    const legacy = MIGRATED_SETTINGS_KEYS.flatMap((key) => {
      const value = readPageStorage(key);
      return value === null ? [] : [[key, value] as const];
    });
    // The load, what the store holds for each key found in page storage, the save and the
    // entries leave together: one request during the boot instead of a round trip each.
    const { loaded, store: opened } = openStore(SETTINGS_FILE, { autoSave: true, defaults: {} });
    const [, current, , entries] = await Promise.all([loaded, Promise.all(legacy.map(([key]) => opened.get(key))), opened.save(), opened.entries()]);
    // A value already in the store wins; a key it lacks takes the page-storage text, which the
    // store writes to its file as it is set.
    const missing = legacy.filter((_, i) => current[i] === null || current[i] === undefined);
    await Promise.all(missing.map(([key, value]) => opened.set(key, value)));
    for (const [key] of legacy) removePageStorage(key);
    for (const [key, value] of [...entries, ...missing]) cacheValue(key, value);
    store = opened;
  } catch (err) {
    console.warn("[settings] init failed — defaults appliqués", err);
  }
  initialized = true;
}

export async function rehydrateSettings(): Promise<void> {
  if (!initialized) {
    await initSettings();
    return;
  }
  if (!store) return;
  try {
    for (const [key, value] of await store.entries()) cacheValue(key, value);
  } catch (err) {
    console.warn("[settings] rehydrate failed — cache conservé", err);
  }
}

/** For values another window must see at once: the file is saved before the call returns. */
export async function persistSharedSetting(key: string, value: string): Promise<void> {
  if (!store) throw new Error("settings store unavailable");
  await store.set(key, value);
  await store.save();
  cache.set(key, value);
}

export async function resetAllSettings(): Promise<void> {
  for (const key of MIGRATED_SETTINGS_KEYS) {
    cache.delete(key);
    removePageStorage(key);
    if (store) await store.delete(key).catch(() => {});
  }
  if (store) await store.save().catch(() => {});
}

export function isSettingsStoreOpen(): boolean {
  return store !== null;
}

/** Test kit: forget the cache and the store, as a new page would. */
export function resetSettingsForTests(): void {
  cache.clear();
  store = null;
  initialized = false;
}
