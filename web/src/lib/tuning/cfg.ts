// The tuning configuration: defaults overlaid with the user's stored overrides, applied to the
// document root as custom properties; every change is announced with `zentrova:cfg-changed`.
import { settings } from "$lib/settings";
import { REGISTRY_BY_KEY, TUNING_REGISTRY, isThemeColor } from "./registry.ts";
import { currentThemeMode, resolvePaletteColor, rgba, type ThemeMode } from "./palette.ts";
import { fontFamilyCss } from "./systemFont.ts";
import type { TuningConfig, TuningEntry, TuningValue } from "./types.ts";

export const CSS_CONFIG_KEY = "zvd_cssConfig_v1";
export const CFG_CHANGED_EVENT = "zentrova:cfg-changed";
export const HISTORY_OPENED_KEY = "zvd_history_opened_at_v1";

const SLASH_SHADOW =
  "0 1px 1px rgb(0 0 0 / var(--slash-command-shadow-strength, 0.8)), 0 0 4px rgb(0 0 0 / var(--slash-command-shadow-strength, 0.8))";

const LEGACY_WAVE_PRESETS: ReadonlyArray<[gate: number, range: number, gamma: number]> = [
  [0.008, 35, 1.2],
  [0.004, 50, 0.9],
];

export function defaultCfg(): TuningConfig {
  const cfg: TuningConfig = {};
  for (const e of TUNING_REGISTRY) cfg[e.key] = e.default;
  return cfg;
}

const isThemeColorKey = (key: string) => {
  const entry = REGISTRY_BY_KEY.get(key);
  return entry ? isThemeColor(entry) : false;
};

function readStored(): Record<string, unknown> | null {
  const raw = settings.getItem(CSS_CONFIG_KEY);
  if (raw === null) return null;
  const parsed = JSON.parse(raw) as unknown;
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not an object");
  return parsed as Record<string, unknown>;
}

function buildCfg(): TuningConfig {
  const defaults = defaultCfg();
  try {
    const stored = readStored();
    if (!stored) return defaults;
    let changed = false;
    for (const [gate, range, gamma] of LEGACY_WAVE_PRESETS) {
      if (stored.mic_wave_gate_amp === gate && stored.mic_wave_db_range === range && stored.mic_wave_gamma === gamma) {
        delete stored.mic_wave_gate_amp;
        delete stored.mic_wave_db_range;
        delete stored.mic_wave_gamma;
        changed = true;
        break;
      }
    }
    for (const key of Object.keys(stored)) {
      if (isThemeColorKey(key) || (key in defaults && stored[key] === defaults[key])) {
        delete stored[key];
        changed = true;
      }
    }
    if (changed) {
      try {
        settings.setItem(CSS_CONFIG_KEY, JSON.stringify(stored));
      } catch {
        /* ignored */
      }
    }
    return { ...defaults, ...(stored as TuningConfig) };
  } catch {
    return defaults;
  }
}

// The configuration as last built, with the stored text it was built from: the start alone reads
// it a dozen times, and the checks made on every tick read one value, without building it again.
let built: { stored: string | null; cfg: TuningConfig } | null = null;

function builtCfg(): TuningConfig {
  const stored = settings.getItem(CSS_CONFIG_KEY);
  if (!built || built.stored !== stored) {
    const cfg = buildCfg();
    // Building may have rewritten the overrides (an old preset, a default stored again).
    built = { stored: settings.getItem(CSS_CONFIG_KEY), cfg };
  }
  return built.cfg;
}

/** The defaults overlaid with the stored overrides: the caller's own copy. */
export function loadCfg(): TuningConfig {
  return { ...builtCfg() };
}

/** One value of the configuration, as `loadCfg()[key]` answers it, rebuilt only when the stored overrides change. */
export function cfgValue(key: string): TuningValue | undefined {
  return builtCfg()[key];
}

/** Keys present in the stored overrides, theme colours excepted. */
export function storedCfgKeys(): Set<string> {
  try {
    const stored = readStored();
    return new Set(Object.keys(stored ?? {}).filter((k) => !isThemeColorKey(k)));
  } catch {
    return new Set();
  }
}

export function cssValueFor(entry: TuningEntry, value: TuningValue): string {
  if (entry.key === "slash_command_bold") return Number(value) === 1 ? "650" : "400";
  if (entry.key === "slash_command_shadow") return Number(value) === 1 ? SLASH_SHADOW : "none";
  if (entry.unit === "color" || entry.unit === "font" || entry.unit === "text" || entry.unit === "") return String(value);
  return `${value}${entry.unit}`;
}

/** What an entry's root property receives: `cssValueFor`, except that `font_family`'s system
 * stack names the family the host resolved first (its stored value stays the stack). */
export function rootCssValueFor(entry: TuningEntry, value: TuningValue): string {
  const css = cssValueFor(entry, value);
  return entry.key === "font_family" ? fontFamilyCss(css) : css;
}

function rootStyle(): CSSStyleDeclaration | null {
  return typeof document === "undefined" ? null : document.documentElement.style;
}

let registryByCssVar: ReadonlyMap<string, TuningEntry> | null = null;

export function applyCssVars(cfg: TuningConfig): void {
  const style = rootStyle();
  if (!style) return;
  const stored = storedCfgKeys();
  const applies = (entry: TuningEntry) => !isThemeColor(entry) && stored.has(entry.key);
  // Only a property the root holds can need removing: the boot then makes a few style calls,
  // not one per entry of the registry.
  registryByCssVar ??= new Map(TUNING_REGISTRY.map((e) => [e.cssVar, e]));
  for (const name of Array.from(style)) {
    const entry = registryByCssVar.get(name);
    if (entry && !applies(entry)) style.removeProperty(name);
  }
  for (const entry of TUNING_REGISTRY) if (applies(entry)) style.setProperty(entry.cssVar, rootCssValueFor(entry, cfg[entry.key] ?? entry.default));
}

export function saveCfgOverrides(cfg: TuningConfig): void {
  const overrides: TuningConfig = {};
  for (const [key, value] of Object.entries(cfg)) {
    const entry = REGISTRY_BY_KEY.get(key);
    if (entry && isThemeColor(entry)) continue;
    if (entry && value === entry.default) continue;
    overrides[key] = value;
  }
  try {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify(overrides));
  } catch {
    /* the change still applies for this page */
  }
}

/** The one way to change an entry. */
export function setCfgValue(cfg: TuningConfig, key: string, value: TuningValue): TuningConfig {
  const next = { ...cfg, [key]: value };
  const entry = REGISTRY_BY_KEY.get(key);
  if (entry) rootStyle()?.setProperty(entry.cssVar, rootCssValueFor(entry, value));
  saveCfgOverrides(next);
  if (typeof window !== "undefined") {
    window.dispatchEvent(new CustomEvent(CFG_CHANGED_EVENT, { detail: { key, val: value } }));
  }
  return next;
}

export interface ToolGroupSettings {
  min: number;
  prefix: string;
  perRow: number;
  defaultExpanded: boolean;
}

export function toolGroupSettings(cfg: TuningConfig = loadCfg()): ToolGroupSettings {
  return {
    min: "tool_tg_min" in cfg ? Number(cfg.tool_tg_min) : 2,
    prefix: "tool_tg_prefix" in cfg ? String(cfg.tool_tg_prefix) : "",
    perRow: "tool_tg_per_row" in cfg ? Number(cfg.tool_tg_per_row) : 2,
    defaultExpanded: cfg.tool_group_default === "expanded",
  };
}

function optionOr(cfg: TuningConfig, key: string, fallback: string): string {
  const value = cfg[key];
  const options = REGISTRY_BY_KEY.get(key)?.options ?? [];
  return typeof value === "string" && options.includes(value) ? value : fallback;
}

export const toolLineDisposition = (cfg: TuningConfig): string => optionOr(cfg, "tool_line_disposition", "intention+appel+sortie");
export const toolIoTitle = (cfg: TuningConfig): string => optionOr(cfg, "tool_io_title", "rien");

const TEXT_ALPHA = { tg: 92, line: 58 } as const;

export interface ToolAccent {
  color: string;
  alpha: number;
  shape: "halo" | "none";
  radius: number;
  spread: number;
  css: string;
  textColor: string;
}

export function toolAccent(kind: "tg" | "line", cfg: TuningConfig, mode: ThemeMode = currentThemeMode()): ToolAccent {
  const color = String(cfg[`tool_${kind}_color`] ?? "none");
  const alpha = Number(cfg[`tool_${kind}_alpha_${mode}`] ?? 0);
  const shape = cfg[`tool_${kind}_shape`] === "halo" ? "halo" : "none";
  const radius = Number(cfg[`tool_${kind}_radius`] ?? 0);
  const spread = Number(cfg[`tool_${kind}_spread`] ?? 0);
  const hex = color === "none" ? null : resolvePaletteColor(color, mode);
  const css = shape === "halo" && hex ? `--ta-glow:${rgba(hex, alpha)};--ta-glow-blur:${radius}px;--ta-glow-spread:${spread}px;` : "";
  const text = String(cfg[`tool_${kind}_text`] ?? "none");
  const textHex = text === "none" ? null : resolvePaletteColor(text, mode);
  return { color, alpha, shape, radius, spread, css, textColor: textHex ? rgba(textHex, TEXT_ALPHA[kind]) : "" };
}

export function toolGroupLineColors(mode: ThemeMode): string {
  const hex = resolvePaletteColor("role:texte-principal", mode)!;
  return `--c-tg:${rgba(hex, 92)};--c-det:${rgba(hex, 58)};--c-guide:${rgba(hex, 28)};`;
}

export function onCfgOrThemeChange(callback: () => void): () => void {
  if (typeof window === "undefined") return () => {};
  const run = () => callback();
  window.addEventListener(CFG_CHANGED_EVENT, run);
  let observer: MutationObserver | null = null;
  if (typeof MutationObserver !== "undefined") {
    observer = new MutationObserver(run);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  }
  let media: MediaQueryList | null = null;
  try {
    media = matchMedia("(prefers-color-scheme: dark)");
    media.addEventListener("change", run);
  } catch {
    media = null;
  }
  return () => {
    window.removeEventListener(CFG_CHANGED_EVENT, run);
    observer?.disconnect();
    media?.removeEventListener("change", run);
  };
}

export interface HistoryViewSettings {
  layout: "table" | "inline" | "minimal";
  dateSource: "last-message" | "last-opened";
}

export function historyViewSettings(cfg: TuningConfig): HistoryViewSettings {
  const layout = cfg.history_layout === "Tout en ligne" ? "inline" : cfg.history_layout === "Minimal" ? "minimal" : "table";
  return { layout, dateSource: cfg.history_date_source === "Dernière ouverture" ? "last-opened" : "last-message" };
}

function readHistoryOpened(): Record<string, unknown> {
  try {
    const parsed = JSON.parse(settings.getItem(HISTORY_OPENED_KEY) ?? "{}") as unknown;
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function recordHistoryOpened(convId: string, atMs: number = Date.now()): void {
  const map = readHistoryOpened();
  map[convId] = atMs;
  try {
    settings.setItem(HISTORY_OPENED_KEY, JSON.stringify(map));
  } catch {
    /* ignored */
  }
}

export function historyOpenedAt(convId: string, fallback: number): number {
  const value = readHistoryOpened()[convId];
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** Accepted and ignored: no panel edits arbitrary entries. */
export function openControlPanelTarget(_key: string): void {}
