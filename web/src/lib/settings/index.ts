export {
  settings,
  initSettings,
  rehydrateSettings,
  persistSharedSetting,
  resetAllSettings,
  isSettingsStoreOpen,
  resetSettingsForTests,
  MIGRATED_SETTINGS_KEYS,
  SETTINGS_FILE,
  type SettingsAdapter,
} from "./settings.ts";
