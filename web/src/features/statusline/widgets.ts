// What the statusline's small widgets say: the context block, the pace of a usage window, the
// model menu's groups, the thinking levels and the background-jobs badge.
import { windowLabel, paceRatio, paceColour, costCents } from "$features/agent-loop";
import { micTooltip, type QuotaBalance } from "$features/dictation-door";
export { windowLabel, paceRatio, paceColour, costCents };

const group = (n: number) => Math.round(n).toLocaleString("fr-FR");

/** The context block's tooltip lines; an unknown limit reads "inconnue" and "—". */
export function contextLines(tokens: number, limit: unknown): string[] {
  const l = Number(limit);
  const known = limit != null && Number.isFinite(l) && l > 0;
  return [
    "Contexte courant",
    `Tokens : ${group(tokens)}`,
    `Capacité du modèle : ${known ? `${group(l)} tokens` : "inconnue"}`,
    `Utilisation : ${known ? `${Math.round((tokens / l) * 100)} %` : "—"}`,
    `Disponible : ${known ? `${group(Math.max(0, Math.round(l - tokens)))} tokens` : "—"}`,
    "Contexte courant, pas le cumul de la conversation.",
  ];
}

export function paceIcons(ratio: number): string {
  if (ratio <= 1 / 3) return "❄️😴🥶🫥";
  if (ratio <= 1 / 2.5) return "❄️😴🥶";
  if (ratio <= 1 / 2) return "❄️😴";
  if (ratio <= 1 / 1.5) return "❄️";
  if (ratio >= 3) return "🔥😱🥵💀";
  if (ratio >= 2.5) return "🔥😱🥵";
  if (ratio >= 2) return "🔥😱";
  if (ratio >= 1.5) return "🔥";
  return "";
}

const iconCount = (icons: string) => [...icons.replace(/\uFE0F/g, "")].length;

export function paceText(ratio: number): string {
  const k = iconCount(paceIcons(ratio));
  if (!k) return "";
  const factor = ["1.5", "2", "2.5", "3"][k - 1];
  return ` · consommation ×${factor} plus ${ratio < 1 ? "lente" : "rapide"} que le temps`;
}

export const paceWarning = (ratio: number): boolean => iconCount(paceIcons(ratio)) > 0 && ratio >= 1;

const PROVIDERS: Record<string, string> = {
  openai: "OpenAI",
  claude: "Claude",
  anthropic: "Claude",
  mistral: "Mistral",
  gemini: "Gemini",
  google: "Gemini",
  ollama: "Ollama",
  deepseek: "DeepSeek",
};

export interface CatalogueEntry {
  id: string;
  provider?: string;
  name?: string;
  display_name?: string;
  codex_only?: boolean;
  ok_codex?: boolean;
  legacy?: boolean;
  reasoning_levels?: unknown;
}

export interface ModelGroup {
  provider: string;
  label: string;
  viaCodex: boolean;
  models: CatalogueEntry[];
}

export function providerLabel(provider: string, hasCodex: boolean): string {
  if (provider === "Codex") return "OpenAI";
  if (provider === "openai" && hasCodex) return "OpenAI (API)";
  return PROVIDERS[provider] ?? (provider ? provider[0]!.toUpperCase() + provider.slice(1) : "?");
}

export function modelGroups(catalogue: readonly CatalogueEntry[], codexAvailable: boolean): ModelGroup[] {
  const groups: ModelGroup[] = [];
  if (codexAvailable) {
    const codex = catalogue.filter((m) => m.ok_codex === true);
    if (codex.length) groups.push({ provider: "Codex", label: "OpenAI", viaCodex: true, models: codex });
  }
  const hasCodex = groups.length > 0;
  for (const m of catalogue) {
    if (m.codex_only) continue;
    const provider = m.provider ?? "";
    let g = groups.find((x) => !x.viaCodex && x.provider === provider);
    if (!g) groups.push((g = { provider, label: providerLabel(provider, hasCodex), viaCodex: false, models: [] }));
    g.models.push(m);
  }
  return groups;
}

export type ThinkingLevel = "none" | "low" | "medium" | "high" | "max";
const LEVEL_ORDER: ThinkingLevel[] = ["none", "low", "medium", "high", "max"];
const LEVEL_OF: Record<string, ThinkingLevel> = { none: "none", low: "low", medium: "medium", high: "high", xhigh: "max" };
export const THINKING_LABELS: Record<"auto" | ThinkingLevel, string> = { auto: "Défaut", none: "None", low: "Low", medium: "Med", high: "High", max: "Max" };

export function thinkingLevels(model: { reasoning_levels?: unknown } | null | undefined): ThinkingLevel[] {
  const raw = Array.isArray(model?.reasoning_levels) ? (model!.reasoning_levels as unknown[]) : [];
  const mapped = new Set(raw.map((r) => LEVEL_OF[String(r)]).filter((l): l is ThinkingLevel => !!l));
  return LEVEL_ORDER.filter((l) => mapped.has(l));
}

/** The control's value text for a preset over a model's levels. */
export function thinkingValueText(preset: "auto" | ThinkingLevel, levels: readonly ThinkingLevel[]): string {
  if (preset === "auto") return "défaut du modèle";
  if (preset === "none") return "None";
  if (levels.filter((l) => l !== "none").length === 1) return "On";
  return THINKING_LABELS[preset];
}

/**
 * The level a slider release gives: a release on the level already set without any move means
 * "auto"; otherwise the level under the pointer.
 */
export function thinkingRelease(current: "auto" | ThinkingLevel, chosen: ThinkingLevel, moved: boolean): "auto" | ThinkingLevel {
  return !moved && chosen === current ? "auto" : chosen;
}

export const BG_SCOPE = "Tâches en arrière-plan de ce slot, toutes conversations confondues";

export function jobsBadge(running: number, finished: number): { text: string; title: string; label: string } {
  return {
    text: `BG ${running}${finished > 0 ? `+${finished}` : ""}`,
    title: `${BG_SCOPE} : ${running} en cours, ${finished} terminée(s). Cliquer pour ouvrir le panneau.`,
    label: `Ouvrir le panneau des tâches en arrière-plan — ${BG_SCOPE}`,
  };
}

// --- microphone ---

export type StatusMicState = "idle" | "warming" | "arming" | "transcribing" | "recovering" | "releasing";

export interface MicButtonView {
  cls: string | null;
  label: string;
  tipTitle: string;
  tipText: string;
  /** Shown with the shortcut in a key cap, idle only. */
  shortcut: string | null;
  pressed: boolean;
}

const PREPARING = { label: "Annuler la préparation du micro", tipTitle: "Préparation du micro…", tipText: "Cliquer pour annuler." };

export function micButtonView(state: StatusMicState, shortcut: string, balance?: QuotaBalance): MicButtonView {
  const pressed = state !== "idle";
  switch (state) {
    case "transcribing":
      return { cls: "status-mic-active", label: "Arrêter la dictée", tipTitle: "Dictée en cours", tipText: "Cliquer pour arrêter.", shortcut: null, pressed };
    case "recovering":
      return {
        cls: "status-mic-recovering",
        label: "Connexion micro interrompue, récupération en cours — cliquer pour arrêter",
        tipTitle: "↻ Connexion micro interrompue",
        tipText: "Récupération en cours · cliquer pour arrêter.",
        shortcut: null,
        pressed,
      };
    case "warming":
    case "arming":
      return { cls: "status-mic-preparing", ...PREPARING, shortcut: null, pressed };
    case "releasing":
      return { cls: null, ...PREPARING, shortcut: null, pressed };
    default:
      return {
        cls: null,
        label: micTooltip(shortcut, balance),
        tipTitle: "Dictée vocale",
        tipText: "Parlez : Zentrova transcrit et écrit le texte dans le champ de saisie.",
        shortcut,
        pressed,
      };
  }
}

/** The composer's dictation states as the statusline tells them; a prewarmed microphone is idle. */
export function statusMicState(state: string): StatusMicState {
  return state === "warming" || state === "arming" || state === "transcribing" || state === "recovering" || state === "releasing" ? state : "idle";
}

// --- thinking control ---

/** The slider's positions: 0 is "none" (when the model has it), 1..n the other levels. */
export function thinkingScale(levels: readonly ThinkingLevel[]) {
  const steps = levels.filter((l) => l !== "none");
  const min = levels.includes("none") ? 0 : 1;
  return {
    n: steps.length,
    min,
    indexOf: (preset: "auto" | ThinkingLevel): number | null => (preset === "auto" ? null : preset === "none" ? 0 : steps.indexOf(preset) + 1 || null),
    levelAt: (index: number): ThinkingLevel => (index <= 0 ? "none" : steps[Math.min(index, steps.length) - 1]!),
  };
}

/** The position under the pointer: below the track the minimum, else the ceiling of the share. */
export function sliderIndexAt(y: number, track: { top: number; bottom: number }, n: number, min: number): number {
  if (y > track.bottom) return min;
  const height = track.bottom - track.top;
  if (height <= 0) return min;
  return Math.min(n, Math.max(1, Math.ceil(((track.bottom - y) / height) * n)));
}

/** A key on the slider: the next position, or null for a key it does not take. */
export function sliderKeyIndex(key: string, current: number | null, n: number, min: number): number | null {
  const from = current ?? Math.ceil(n / 2);
  if (key === "ArrowUp" || key === "ArrowRight") return current == null ? from : Math.min(n, from + 1);
  if (key === "ArrowDown" || key === "ArrowLeft") return current == null ? from : Math.max(min, from - 1);
  if (key === "Home") return min;
  if (key === "End") return n;
  return null;
}

// --- usage gauges ---

export interface GaugeSegment {
  label: string;
  pct: string;
  /** The used percentage is written on the longest window only. */
  showPct: boolean;
  used: number;
  elapsed: number;
  ratio: number;
  colour: string;
  warn: boolean;
  tip: string;
}

export function codexSegments(windows: ReadonlyArray<{ used_percent: number; elapsed_percent: number; limit_window_seconds: number; cost_usd?: number }>): GaugeSegment[] {
  const longest = Math.max(...windows.map((w) => w.limit_window_seconds));
  return windows.map((w) => {
    const ratio = paceRatio(w.used_percent, w.elapsed_percent);
    const label = windowLabel(w.limit_window_seconds);
    const tip =
      `${label}:${Math.round(w.used_percent)}% (${w.elapsed_percent.toFixed(2)}%)${paceText(ratio)}` +
      (typeof w.cost_usd === "number" ? ` · ${costCents(w.cost_usd)}` : "");
    return {
      label,
      pct: `${Math.round(w.used_percent)}%`,
      showPct: w.limit_window_seconds === longest,
      used: w.used_percent,
      elapsed: w.elapsed_percent,
      ratio,
      colour: paceColour(ratio),
      warn: paceWarning(ratio),
      tip,
    };
  });
}

/** The degraded gauge's text; null while the first fetch has not answered. */
export function codexUnavailableText(hadData: boolean, error: string | null): string | null {
  if (error) return `Quota Codex indisponible — ${error}`;
  return hadData ? "Quota Codex indisponible — aucune fenêtre renvoyée par OpenAI" : null;
}

/** The Codex gauge shows while the store goes through Codex with a model Codex can serve. */
export function usesCodexGauge(codexEnabled: boolean, model: { ok_codex?: boolean } | null | undefined): boolean {
  return codexEnabled && (!model || model.ok_codex === true);
}

// --- model menu ---

/** A submenu beside its row, kept 8 px inside the window, its bottom on the row's bottom. */
export function submenuPosition(
  row: { left: number; right: number; bottom: number },
  size: { width: number; height: number },
  openRight: boolean,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  let left = openRight ? row.right + 4 : row.left - 4 - size.width;
  left = Math.max(8, Math.min(left, viewport.width - 8 - size.width));
  const bottom = Math.min(row.bottom, viewport.height - 8);
  return { left, top: Math.max(8, bottom - size.height) };
}

const DEV_BADGE_LINES = 20;
const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max)}…` : text);

/** The development badge: the trial line's fixes by id8, their titles in the tooltip; none when empty. */
export function devBadgeView(fixes: readonly { id8: string; title: string }[]): { text: string; title: string } | null {
  if (!fixes.length) return null;
  const lines = fixes.slice(0, DEV_BADGE_LINES).map((f) => `${cut(f.id8, 8)} — ${cut(f.title, 120)}`);
  if (fixes.length > DEV_BADGE_LINES) lines.push(`… +${fixes.length - DEV_BADGE_LINES}`);
  return { text: `essai · ${fixes.map((f) => cut(f.id8, 8)).join(" · ")}`, title: ["Ligne d'essai", ...lines].join("\n") };
}
