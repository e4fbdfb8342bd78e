// The settings screen, its catalogue, the agent's settings tools and the update check helpers.
// Loaded at its first opening.
import { lazyPart } from "$lib/ui";
export const settingsScreen = lazyPart("Réglages", () => import("./SettingsScreen.svelte").then((m) => m.default));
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
export { parseGlossary, GLOSSARY_KEY } from "./sections/dictation";
export { default as LocalModelDialog } from "./sections/LocalModelDialog.svelte";
export {
  localEngine,
  localEnginePanel,
  localEnginePresent,
  checkLocalEngineReady,
  registerInstallProposalOpener,
  type LocalEngineState,
  type SttLocalStatus,
} from "./sections/localEngine";
export {
  RELEASE_BASE,
  UPDATE_MARKER_TOGGLE,
  updateCheckDelayMs,
  versionMarkerUrl,
  parseVersionMarker,
  compareVersions,
  updateVerdict,
  createUpdateCheckState,
  type UpdateCheckState,
  type UpdateVerdict,
} from "./updateCheck";
