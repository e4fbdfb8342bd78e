export type { TuningEntry, TuningConfig, TuningUnit, TuningValue } from "./types.ts";
export { TUNING_REGISTRY, REGISTRY_BY_KEY, isThemeColor, buildTitleKey, BUILD_TITLE_DEFAULTS, FONT_STACKS, MONO_FONT_STACKS } from "./registry.ts";
export {
  loadCfg,
  cfgValue,
  applyCssVars,
  setCfgValue,
  saveCfgOverrides,
  defaultCfg,
  storedCfgKeys,
  cssValueFor,
  rootCssValueFor,
  toolGroupSettings,
  toolLineDisposition,
  toolIoTitle,
  toolAccent,
  toolGroupLineColors,
  onCfgOrThemeChange,
  historyViewSettings,
  recordHistoryOpened,
  historyOpenedAt,
  openControlPanelTarget,
  CSS_CONFIG_KEY,
  CFG_CHANGED_EVENT,
  type ToolGroupSettings,
  type ToolAccent,
} from "./cfg.ts";
export { SYSTEM_FONT_VAR, SYSTEM_FONT_STACK, RESOLVED_SYSTEM_FONT_STACK, isSystemFontStack, fontFamilyCss } from "./systemFont.ts";
export { currentThemeMode, resolvePaletteColor, type ThemeMode } from "./palette.ts";
export { PERF_TOGGLES, PERF_TOGGLE_KEYS, type PerfToggle, type PerfApply } from "./perfCatalogue.ts";
export {
  isPerfToggleOn,
  resetPerfToggleCache,
  perfToggleSignature,
  lastPerfToggleChange,
  recordPerfToggleChange,
  installPerfToggleWatch,
  perfValueIsOn,
  resetPerfTogglesForTests,
  PERF_TOGGLE_CHANGE_KEY,
  type PerfToggleChange,
} from "./perfToggles.ts";
