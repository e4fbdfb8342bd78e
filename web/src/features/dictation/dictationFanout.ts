// Comparison reconciliations on other models, fired once per dictation beside the final: each
// model gets a row with its answer, marked when the guard doubts it.
import { settings } from "$lib/settings";
import { isPerfToggleOn } from "$lib/tuning";
import { answerVerdict, verdictSuffix } from "./dictationEchoGuard";
import { runFinalTranscription, type FinalRow, type LlmExchange, type ReconciliationContext } from "./dictationPick";
import { PROMPT_VARIANTS } from "./dictationPrompts";
import type { Source } from "./sttCandidates";
import { modelCatalogue, type CandidateRow, type CatalogueModel } from "$features/dictation-door";

export { setModelCatalogueReader, type CatalogueModel } from "$features/dictation-door";

let serverAvailability: () => Promise<boolean> = () => Promise.resolve(false);
export function setServerAvailabilityCheck(check: () => Promise<boolean>): void {
  serverAvailability = check;
}

export interface FanoutModel {
  key: string;
  model: string;
  variant: string;
  heavy: boolean;
  transport?: string;
}

const HEAVY_CODEX = "gpt-5.6-terra";
const isHeavy = (id: string) => id === HEAVY_CODEX || /(^|[^a-z0-9])pro([^a-z0-9]|$)/i.test(id) || /opus/i.test(id);
const UNSTABLE = /preview|experimental|beta|alpha|nightly|snapshot|-exp(?=$|[^a-z0-9]|-)|(^|[^a-z0-9])rc\d*([^a-z0-9]|$)/i;
const numbersOf = (id: string) => (id.match(/\d+/g) ?? []).map(Number);
function newest(models: CatalogueModel[]): CatalogueModel | null {
  const stable = models.filter((m) => !UNSTABLE.test(m.id));
  return (
    stable.sort((a, b) => {
      const x = numbersOf(a.id), y = numbersOf(b.id);
      for (let i = 0; i < Math.max(x.length, y.length); i++) if ((x[i] ?? -1) !== (y[i] ?? -1)) return (y[i] ?? -1) - (x[i] ?? -1);
      return 0;
    })[0] ?? null
  );
}

export function selectFanoutModels(
  settingText: string | null,
  catalogue: readonly CatalogueModel[],
  suffix = "→ ignoré",
  withDefaults = true,
): { models: FanoutModel[]; notes: string[] } {
  const notes: string[] = [];
  const models: FanoutModel[] = [];
  const byId = new Map(catalogue.map((m) => [m.id, m]));
  const seen = new Set<string>();
  const add = (model: string, variant: string) => {
    const key = variant === "base" ? model : `${model}@${variant}`;
    if (seen.has(key)) return void notes.push(`${key} : déjà sélectionné → doublon ignoré`);
    seen.add(key);
    models.push({ key, model, variant, heavy: isHeavy(model), ...(model === HEAVY_CODEX ? { transport: "codex" } : {}) });
  };
  const raw = (settingText ?? "").split(/[\n,;]/).map((s) => s.trim()).filter(Boolean);
  const entries = [...new Set(raw)];
  if (entries.length) {
    for (const entry of entries) {
      const at = entry.lastIndexOf("@");
      const model = at > 0 ? entry.slice(0, at) : entry;
      const variant = at > 0 ? entry.slice(at + 1) : "base";
      if (!byId.has(model)) notes.push(`${entry} : modèle absent du catalogue ${suffix}`);
      else if (!PROMPT_VARIANTS.some((v) => v.id === variant)) notes.push(`${entry} : variante de prompt inconnue ${suffix}`);
      else add(model, variant);
    }
    return { models, notes };
  }
  if (!withDefaults) return { models, notes };
  if (byId.has("gpt-6-luna")) add("gpt-6-luna", "base");
  else notes.push("gpt-6-luna : absent du catalogue → ignoré");
  const haiku = newest(catalogue.filter((m) => m.provider === "anthropic" && /haiku/i.test(m.id)));
  if (haiku) add(haiku.id, "base");
  else notes.push("léger Anthropic (haiku) : aucun au catalogue → ignoré");
  const open = newest(catalogue.filter((m) => m.provider === "ollama" && !/code/i.test(m.id)));
  if (open) add(open.id, "base");
  else notes.push("ouvert (ollama, hors modèles de code) : aucun au catalogue → ignoré");
  return { models, notes };
}

export const slugOf = (key: string): string => key.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");

export interface FanoutOptions {
  enabled?: boolean;
  models?: string | null;
  cachedEnabled?: boolean;
  cachedModels?: string | null;
  catalogue?: () => CatalogueModel[];
  onRow?: (row: CandidateRow & { testOnly?: boolean; echoSuspect?: string | null }) => void;
  onStarted?: (info: { model: string; role: string }) => void;
  onExchange?: (exchange: LlmExchange, costEur: number | undefined) => void;
  onResult?: (model: string, role: string, row: CandidateRow | null) => void;
}

/** What a cached warm call reconciles: the sources available when it fires. */
export interface WarmContext {
  sources: readonly Source[];
  unionText: string;
  context: ReconciliationContext;
}

export const CACHED_WARM_DELAY_MS = 2_000;

export function createFanout(options: FanoutOptions = {}) {
  const enabled = options.enabled ?? settings.getItem("zentrova.dictationPick.fanoutEnabled") !== "false";
  const catalogue = (options.catalogue ?? modelCatalogue)();
  const { models: normal, notes } = selectFanoutModels(options.models ?? settings.getItem("zentrova.dictationPick.fanoutModels"), catalogue);
  for (const n of notes) console.info("[dictation-fanout] " + n);
  let cached: FanoutModel[] = [];
  if (options.cachedEnabled) {
    const picked = selectFanoutModels(options.cachedModels ?? settings.getItem("zentrova.dictationPick.cachedLlmModels"), catalogue, "→ route cachée ignorée", false);
    for (const n of picked.notes) console.info("[dictation-cached-llm] " + n);
    cached = picked.models;
  }
  // A model with a cached route runs only there, unless the toggle asks for a cold normal call too.
  const singleRoute = isPerfToggleOn("perf_dictation_cached_single_route");
  const cachedKeys = new Set(cached.map((m) => m.key));
  const models: Array<FanoutModel & { cold?: boolean }> = singleRoute
    ? normal.filter((m) => !cachedKeys.has(m.key))
    : [...normal.map((m) => (cachedKeys.has(m.key) ? { ...m, cold: true } : m)), ...cached.filter((c) => !normal.some((m) => m.key === c.key)).map((m) => ({ ...m, cold: true }))];
  const spent = new Map<string, number>();
  const warmCost = new Map<string, number>();
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let fired = false;
  let warmArmed = false;
  let disposed = false;

  const addSpent = (key: string, cost: number | undefined) => {
    if (typeof cost === "number") spent.set(key, (spent.get(key) ?? 0) + cost);
  };
  const mark = (row: FinalRow, sources: readonly Source[], unionText: string): string | null => {
    if (row.status !== "ok") return null;
    const verdict = answerVerdict(row, sources, unionText);
    return verdict !== "ok" ? verdictSuffix(verdict) : null;
  };

  async function call(m: FanoutModel & { cold?: boolean }, route: "normal" | "cached", sources: readonly Source[], unionText: string, context: ReconciliationContext, dictationId: string | null): Promise<void> {
    const label = route === "cached" ? "route cachée" : m.heavy ? "lourd" : "candidat";
    const id = "final-llm-" + slugOf(m.key) + (route === "cached" ? "-cached" : "");
    const role = route === "cached" ? "cached-final" : m.heavy ? "fanout-heavy" : "fanout-candidate";
    options.onRow?.({ id, label: m.key, family: "④final", status: "running", text: "", ms: null, note: `${label} ④…`, ...(m.heavy ? { testOnly: true } : {}) });
    options.onStarted?.({ model: m.model, role });
    const entry = catalogue.find((c) => c.id === m.model);
    try {
      const row = await runFinalTranscription(sources, unionText, context, "final", dictationId, {
        model: m.model,
        role,
        resultId: id,
        promptVariant: m.variant,
        timeoutMs: m.heavy ? 45_000 : 20_000,
        maxTokens: m.heavy ? 800 : 400,
        ...(entry?.supports_temperature === false ? { temperature: null } : {}),
        ...(m.transport ? { transport: m.transport } : {}),
        ...(route === "normal" && m.cold ? { coldSalt: true } : {}),
        cacheKey: `stt-final-reconcile-${dictationId ?? "nodictation"}-${slugOf(m.key)}${route === "cached" ? "-cached" : ""}`,
      });
      let cost = row.costEur;
      if (route === "cached" && warmCost.has(m.key)) cost = (cost ?? 0) + warmCost.get(m.key)!;
      if (row.llmExchange) options.onExchange?.(row.llmExchange, row.costEur);
      addSpent(m.key, row.costEur);
      const echoSuspect = mark(row, sources, unionText);
      const shown = {
        ...row,
        label: m.key,
        ...(cost !== undefined ? { costEur: cost } : {}),
        note: `${label} · ${m.key}${row.note ? " · " + row.note : ""}${echoSuspect ?? ""}`,
        echoSuspect,
        ...(m.heavy ? { testOnly: true } : {}),
      };
      if (!disposed) options.onRow?.(shown);
      options.onResult?.(m.model, role, row);
    } catch (err) {
      const msg = (err instanceof Error ? err.message : String(err)).slice(0, 120);
      if (!disposed) options.onRow?.({ id, label: m.key, family: "④final", status: "error", text: "", ms: null, note: `${label} · ${m.key} — échec : ${msg}` });
      options.onResult?.(m.model, role, null);
    }
  }

  async function fire(sources: readonly Source[], unionText: string, context: ReconciliationContext, dictationId: string | null): Promise<void> {
    if (disposed || fired || !enabled) return;
    fired = true;
    let list = models;
    let routes = cached;
    if ([...list, ...routes].some((m) => m.transport === "codex") && !(await serverAvailability().catch(() => false))) {
      console.info("[dictation-fanout] codex indisponible (session serveur) → lourds Codex ignorés");
      list = list.filter((m) => m.transport !== "codex");
      routes = routes.filter((m) => m.transport !== "codex");
    }
    await Promise.all([
      ...list.map((m) => call(m, "normal", sources, unionText, context, dictationId)),
      ...routes.map((m) => call(m, "cached", sources, unionText, context, dictationId)),
    ]);
  }

  /** Lays down each cached route's prompt prefix on the server while the user still speaks. */
  function armCachedWarm(dictationId: string | null, getContext: () => WarmContext): void {
    if (warmArmed || disposed || !cached.length) return;
    warmArmed = true;
    const t = setTimeout(() => {
      timers.delete(t);
      if (disposed) return;
      const { sources, unionText, context } = getContext();
      if (!sources.some((x) => x.text.trim())) return void console.info("[dictation-cached-llm] préchauffe cachée sautée : aucune source avec du texte");
      for (const m of cached) {
        const entry = catalogue.find((c) => c.id === m.model);
        void runFinalTranscription(sources, unionText, context, "interim", dictationId, {
          model: m.model,
          role: "cached-warm",
          promptVariant: m.variant,
          maxTokens: 32,
          ...(entry?.supports_temperature === false ? { temperature: null } : {}),
          ...(m.transport ? { transport: m.transport } : {}),
          cacheKey: `stt-final-reconcile-${dictationId ?? "nodictation"}-${slugOf(m.key)}-cached`,
        }).then((row) => {
          if (row.llmExchange) options.onExchange?.(row.llmExchange, row.costEur);
          if (typeof row.costEur === "number") warmCost.set(m.key, (warmCost.get(m.key) ?? 0) + row.costEur);
          addSpent(m.key, row.costEur);
        });
      }
    }, CACHED_WARM_DELAY_MS);
    timers.add(t);
  }

  return {
    fire,
    armCachedWarm,
    selected: () => models.map((m) => ({ ...m })),
    cachedSelected: () => cached.map((m) => ({ ...m })),
    spentByModel: () => new Map(spent),
    dispose() {
      disposed = true;
      for (const t of timers) clearTimeout(t);
      timers.clear();
    },
  };
}

export type Fanout = ReturnType<typeof createFanout>;
