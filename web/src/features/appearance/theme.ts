// The colour theme: automatic (the system's), light or dark. An explicit choice sits on the
// root as `data-theme`, which the stylesheet lets win over the system colour scheme.
import { invoke as bridgeInvoke } from "$lib/bridge";
import { settings } from "$lib/settings";
import { applyCssVars, loadCfg, currentThemeMode, resolvePaletteColor as paletteHex, type ThemeMode } from "$lib/tuning";

export type ThemeChoice = "auto" | "light" | "dark";
type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export const THEME_KEY = "zvd_theme";

export { currentThemeMode, type ThemeMode };

export function getThemeChoice(): ThemeChoice {
  const stored = settings.getItem(THEME_KEY);
  return stored === "light" || stored === "dark" ? stored : "auto";
}

function setRootAttribute(choice: ThemeChoice): void {
  const root = document.documentElement;
  if (choice === "auto") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", choice);
}

// The dictation window follows the same theme; it may be absent, so a failure is ignored.
function tellDictationWindow(invoke: Invoke, choice: ThemeChoice): void {
  invoke("dictation_set_theme", { choice }).catch(() => {});
}

export function setThemeChoice(choice: ThemeChoice, invoke: Invoke = bridgeInvoke): void {
  if (choice === "auto") settings.removeItem(THEME_KEY);
  else settings.setItem(THEME_KEY, choice);
  setRootAttribute(choice);
  tellDictationWindow(invoke, choice);
  applyCssVars(loadCfg());
}

export function applyThemeAtBoot(invoke: Invoke = bridgeInvoke): void {
  const choice = getThemeChoice();
  setRootAttribute(choice);
  tellDictationWindow(invoke, choice);
}

/** The colour of a palette reference in a mode, or "none" for "none" and unknown references. */
export function resolvePaletteColor(ref: string, mode: ThemeMode): string {
  return paletteHex(ref, mode) ?? "none";
}

/** "rgba(r, g, b, a)" of six hex digits (with or without "#") at a percent alpha; "" for anything else. */
export function hexToRgba(hex: string, alphaPercent: number): string {
  const digits = hex.trim().replace(/^#/, "");
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return "";
  const n = parseInt(digits, 16);
  const alpha = Math.max(0, Math.min(100, alphaPercent)) / 100;
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}
