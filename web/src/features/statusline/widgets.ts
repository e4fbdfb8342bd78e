// What the statusline's small widgets say: the context block, the pace of a usage window, the
// model menu's groups, the thinking levels and the background-jobs badge.
export { windowLabel, paceRatio, paceColour, costCents } from "$features/agent-loop";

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
