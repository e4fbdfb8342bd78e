// The settings screen, its catalogue, the agent's settings tools and the update check helpers.
export { default as SettingsScreen } from "./SettingsScreen.svelte";
export { installSettingsTools } from "./install";
export {
  SETTINGS_CATEGORIES,
  SETTINGS_ITEMS,
  categoryLabel,
  openingCategory,
  visibleSections,
  resolveSettingsTarget,
  settingsPath,
  openSettingsTool,
  type SettingsCategory,
  type SettingsItem,
} from "./catalogue";
export { APP_SETTINGS_TABLE, readAppSettings, updateAppSettings, updateAppSettingsApprovalLine, convertSettingValue, type AppSetting } from "./appSettings";
export { readContextSettings, updateContextSettings } from "./contextSettingsTools";
export {
  updateCheckDelayMs,
  versionMarkerUrl,
  parseVersionMarker,
  compareVersions,
  updateVerdict,
  createUpdateCheckState,
  type UpdateCheckState,
  type UpdateVerdict,
} from "./updateCheck";
