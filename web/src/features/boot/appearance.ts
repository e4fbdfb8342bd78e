// Appearance applied at boot from settings: theme, message text metrics, zoom, and the root
// attributes and classes that follow performance toggles and page visibility.
import { settings } from "$lib/settings";
import { loadCfg, perfValueIsOn } from "$lib/tuning";

export function applyStoredTheme(root: HTMLElement = document.documentElement): void {
  const theme = settings.getItem("zvd_theme");
  if (theme === "light" || theme === "dark") root.setAttribute("data-theme", theme);
  else root.removeAttribute("data-theme");
}

function numberIn(key: string, min: number, max: number, fallback: number): number {
  const raw = settings.getItem(key);
  if (raw === null) return fallback;
  const n = Number(raw);
  return Number.isFinite(n) && n >= min && n <= max ? n : fallback;
}

export function applyStoredTextMetrics(root: HTMLElement = document.documentElement): void {
  const size = numberIn("zvd_text_size", 10, 22, 13);
  const lineHeight = numberIn("zvd_line_height", 1, 2.4, 1.05);
  if (settings.getItem("zvd_text_size") !== null) root.style.setProperty("--font-size-msg", `${Math.round(size)}px`);
  if (settings.getItem("zvd_line_height") !== null) root.style.setProperty("--line-height", lineHeight.toFixed(2));
}

export function storedZoom(): number {
  return Math.round(numberIn("zvd_zoom", 0.1, 4, 1) * 10) / 10;
}

export function applyPerfRootAttributes(root: HTMLElement = document.documentElement): void {
  const cfg = loadCfg();
  root.setAttribute("data-perf-logo-glow", perfValueIsOn(cfg.perf_logo_glow_lite) ? "lite" : "full");
  root.setAttribute("data-perf-turn-contain", cfg.perf_turn_contain === 1 || cfg.perf_turn_contain === "1" ? "1" : "0");
}

export function applyVisibilityClasses(): void {
  const root = document.documentElement;
  const budget = perfValueIsOn(loadCfg().perf_idle_budget);
  root.classList.toggle("ke-anim-budget", budget);
  root.classList.toggle("ke-page-hidden", budget && document.hidden);
}
