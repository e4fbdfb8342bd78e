export {
  getThemeChoice,
  setThemeChoice,
  applyThemeAtBoot,
  currentThemeMode,
  resolvePaletteColor,
  hexToRgba,
  THEME_KEY,
  type ThemeChoice,
  type ThemeMode,
} from "./theme.ts";
export {
  increaseTextSize,
  decreaseTextSize,
  resetTextSize,
  increaseLineHeight,
  decreaseLineHeight,
  resetLineHeight,
  applyTextSizeAtBoot,
} from "./textSize.ts";
export { zoomInterfaceIn, zoomInterfaceOut, resetInterfaceZoom, applyZoomAtBoot, storedZoom, ZOOM_KEY } from "./zoom.ts";
