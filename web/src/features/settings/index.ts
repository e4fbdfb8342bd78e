// The settings screen, its catalogue, the agent's settings tools and the update check helpers.
// The screen loads at its first opening, the tools' catalogue and readers at their first call.
import { lazyPart } from "$lib/ui";
export const settingsScreen = lazyPart("Réglages", () => import("./SettingsScreen.svelte").then((m) => m.default));
export { installSettingsTools } from "./install";
export type { SettingsCategory, SettingsItem } from "./catalogue";
export { updateAppSettingsApprovalLine, type AppSetting } from "./appSettings";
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
