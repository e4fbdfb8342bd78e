// read_provider_quotas: what is left of the active account's quota, for the active model and
// transport only, as the short French report the loop and the model read. Every source is read
// fresh; every failure becomes that source's unavailable report.

export interface QuotaModel {
  id?: unknown;
  provider?: unknown;
}

export interface QuotaReportInputs {
  model: QuotaModel | null;
  codexEnabled: boolean;
  apiBase: string;
  apiKey: string;
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  /** Unix seconds. */
  now: () => number;
}

interface OpenAiUsage {
  allowed: boolean;
  limit_reached: boolean;
  windows: { used_percent: number; limit_window_seconds: number; reset_after_seconds: number }[];
  fetched_at: number;
}

interface OllamaUsage {
  windows: { kind: string; used_percent: number; request_count: number }[];
  fetched_at: number;
}

interface CostWindow {
  cost_used_cents: unknown;
  cost_limit_cents: unknown;
  usage_percent: unknown;
  resets_at?: unknown;
}

const SCOPE = "portée: compte, modèle et transport actifs uniquement";

export function percentText(n: number): string {
  return `${Math.round(n * 10) / 10}%`;
}

export function windowLength(seconds: number): string {
  if (seconds > 0 && seconds % 86_400 === 0) return `${seconds / 86_400}j`;
  if (seconds > 0 && seconds % 3_600 === 0) return `${seconds / 3_600}h`;
  if (seconds > 0 && seconds % 60 === 0) return `${seconds / 60}min`;
  return `${seconds}s`;
}

export function freshness(unixSeconds: number, nowSeconds: number): string {
  return `${new Date(unixSeconds * 1000).toISOString()} (${Math.max(0, Math.round(nowSeconds - unixSeconds))}s)`;
}

function unavailable(provider: string, model: string, transport: string, source: string, known: string): string[] {
  return [
    `fournisseur: ${provider}`,
    `modèle: ${model}`,
    `transport: ${transport}`,
    SCOPE,
    "statut: indisponible",
    `source: ${source}`,
    "fraîcheur: indisponible",
    `limite connue: ${known}`,
  ];
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

/** One cost window of the maker's billing record, checked against its own cents. */
export function costWindowLine(label: string, w: CostWindow | undefined): string {
  if (!w || !finite(w.cost_used_cents) || !finite(w.cost_limit_cents) || !finite(w.usage_percent)) throw new Error(`fenêtre ${label} invalide`);
  const expected = w.cost_limit_cents === 0 ? 0 : Math.min(100, Math.round((w.cost_used_cents / w.cost_limit_cents) * 1000) / 10);
  if (Math.abs(w.usage_percent - expected) > 0.11) throw new Error(`pourcentage ${label} incohérent`);
  const reset = typeof w.resets_at === "string" && w.resets_at ? w.resets_at : "explicitement absent";
  return `fenêtre ${label}: utilisé ${w.cost_used_cents} ¢ · limite ${w.cost_limit_cents} ¢ · reste ${w.cost_limit_cents - w.cost_used_cents} ¢ · ${percentText(w.usage_percent)} consommé · reset: ${reset}`;
}

async function codexReport(i: QuotaReportInputs, model: string): Promise<string[]> {
  const provider = "Codex (OpenAI via ChatGPT OAuth)";
  try {
    const u = (await i.invoke("oauth_openai_get_usage", { force: true, apiBase: i.apiBase, apiKey: i.apiKey })) as OpenAiUsage;
    const lines = [
      `fournisseur: ${provider}`,
      `modèle: ${model}`,
      "transport: Codex",
      SCOPE,
      "compte: session OAuth système du backend K.Elvra pointé",
      "source: backend K.Elvra GET /codex/usage (données OpenAI)",
      `fraîcheur: ${freshness(u.fetched_at, i.now())}`,
      `statut: ${u.limit_reached || !u.allowed ? "limite atteinte" : "disponible"}`,
    ];
    if (!u.windows.length) lines.push("fenêtres: aucune fenêtre renvoyée par OpenAI");
    for (const w of u.windows)
      lines.push(`fenêtre ${windowLength(w.limit_window_seconds)}: ${percentText(w.used_percent)} consommé · reset dans ${w.reset_after_seconds}s`);
    return lines;
  } catch {
    return unavailable(provider, model, "Codex", "backend K.Elvra GET /codex/usage", "quota Codex non lisible actuellement");
  }
}

async function mistralReport(i: QuotaReportInputs, provider: string, model: string): Promise<string[]> {
  try {
    const now = i.now();
    const url = `${i.apiBase.replace(/\/+$/, "")}/billing/subscription/api-key`;
    const res = await i.fetch(url, { method: "GET", headers: { Authorization: `Bearer ${i.apiKey}`, Accept: "application/json" } });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const record = (await res.json()) as { plan_display_name?: unknown; windows?: Record<string, CostWindow> };
    const windows = record.windows ?? {};
    const fourHours = costWindowLine("4 h K.Elvra", windows["4h"]);
    const weekly = costWindowLine("hebdomadaire K.Elvra", windows.weekly);
    return [
      `fournisseur: ${provider}`,
      `modèle: ${model}`,
      "transport: API K.Elvra",
      "portée: compte K.Elvra authentifié courant",
      "compte: compte K.Elvra authentifié courant",
      `plan K.Elvra: ${String(record.plan_display_name ?? "")}`,
      "type de quota: fenêtres de coût du compte K.Elvra, distinctes du quota natif Mistral",
      "quota fournisseur natif Mistral: unknown",
      "source: backend K.Elvra GET /billing/subscription/api-key (usages facturés K.Elvra)",
      `fraîcheur: ${freshness(now, now)}`,
      "statut: disponible",
      fourHours,
      weekly,
    ];
  } catch {
    return [
      ...unavailable(provider, model, "API K.Elvra", "backend K.Elvra GET /billing/subscription/api-key", "fenêtres de coût du compte K.Elvra non lisibles actuellement"),
      "quota fournisseur natif Mistral: unknown",
    ];
  }
}

async function ollamaReport(i: QuotaReportInputs, provider: string, model: string): Promise<string[]> {
  try {
    const u = (await i.invoke("ollama_get_usage", { force: true, apiBase: i.apiBase, apiKey: i.apiKey })) as OllamaUsage;
    const lines = [
      `fournisseur: ${provider}`,
      `modèle: ${model}`,
      "transport: API K.Elvra",
      SCOPE,
      "compte: compte Ollama Cloud du backend K.Elvra pointé",
      "source: backend K.Elvra GET /ollama/usage (données Ollama)",
      `fraîcheur: ${freshness(u.fetched_at, i.now())}`,
      "statut: disponible",
    ];
    if (!u.windows.length) lines.push("fenêtres: aucune fenêtre renvoyée par Ollama");
    for (const w of u.windows) lines.push(`fenêtre ${w.kind}: ${percentText(w.used_percent)} consommé · ${w.request_count} requêtes · reset: indisponible`);
    return lines;
  } catch {
    return unavailable(provider, model, "API K.Elvra", "backend K.Elvra GET /ollama/usage", "quota Ollama non lisible actuellement");
  }
}

export async function buildProviderQuotaReport(i: QuotaReportInputs): Promise<string> {
  const model = typeof i.model?.id === "string" && i.model.id ? i.model.id : "inconnu";
  const provider = (typeof i.model?.provider === "string" ? i.model.provider.trim() : "") || "inconnu";
  let lines: string[];
  if (i.codexEnabled) lines = await codexReport(i, model);
  else if (provider.toLowerCase() === "mistral") lines = await mistralReport(i, provider, model);
  else if (provider.toLowerCase() === "ollama") lines = await ollamaReport(i, provider, model);
  else
    lines = unavailable(provider, model, "API K.Elvra", "aucun endpoint de quota fournisseur disponible", "aucune donnée de quota exposée à Zentrova pour ce fournisseur");
  return lines.join("\n");
}
