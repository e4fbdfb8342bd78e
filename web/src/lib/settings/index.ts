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
export {
  SESSION_STATE_REMINDER_KEY,
  SESSION_STATE_TOKENS_KEY,
  DEFAULT_SESSION_STATE_TOKEN_BATCH,
  getSessionStateReminderEnabled,
  setSessionStateReminderEnabled,
  getSessionStateTokenBatch,
  setSessionStateTokenBatch,
} from "./sessionReminder.ts";
