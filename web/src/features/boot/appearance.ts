// Appearance applied at boot from settings: theme, message text metrics, zoom, and the root
// attributes and classes that follow performance toggles and page visibility.
import { cfgValue, perfValueIsOn } from "$lib/tuning";

export { applyThemeAtBoot as applyStoredTheme, applyTextSizeAtBoot as applyStoredTextMetrics, storedZoom } from "$features/appearance";

export function applyPerfRootAttributes(root: HTMLElement = document.documentElement): void {
  const contain = cfgValue("perf_turn_contain");
  root.setAttribute("data-perf-logo-glow", perfValueIsOn(cfgValue("perf_logo_glow_lite")) ? "lite" : "full");
  root.setAttribute("data-perf-turn-contain", contain === 1 || contain === "1" ? "1" : "0");
}

export function applyVisibilityClasses(): void {
  const root = document.documentElement;
  const budget = perfValueIsOn(cfgValue("perf_idle_budget"));
  root.classList.toggle("ke-anim-budget", budget);
  root.classList.toggle("ke-page-hidden", budget && document.hidden);
}
