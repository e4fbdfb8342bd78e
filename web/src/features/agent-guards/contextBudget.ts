// How full the context is, the three pressure stages and their texts, and the per-call budget
// that keeps one tool result from flooding the context.
import { invoke } from "$lib/bridge";
import { planHandoverRatio } from "$features/plan-timeline";
import { readKey } from "./storage";

export interface ContextStages {
  noticeRatio: number;
  requestRatio: number;
  forceRatio: number;
  blockMarginTokens: number;
  noticeText: string;
  requestText: string;
  blockText: string;
  dueText: string;
  doneText: string;
}

export const DEFAULT_NOTICE_TEXT =
  "Contexte : {tokens}/{limit} tokens. Prochains seuils : préparation {request_tokens} tokens, forçage {force_tokens} tokens. Rien à faire pour l'instant : continue, mais évite d'ouvrir un chantier que tu ne pourrais pas finir d'ici là.";
export const DEFAULT_REQUEST_TEXT = [
  "Contexte : {tokens_k} tokens / {limit_k} ({pct}%). Le seuil de démarrage de la passation est atteint ; la passation sera forcée à {force_tokens_k} tokens.",
  "Ne commence aucune nouvelle tâche. Tu peux terminer un chantier en cours uniquement s'il peut être achevé rapidement ; sinon, laisse-le à la prochaine session et note précisément sa reprise dans le session_state.",
  "Démarre la passation dès que possible : appelle session_state_read, mets le session_state à jour en un seul batch pertinent, puis appelle conversation_handover sans argument. N'ouvre aucun chantier d'exploration, de merge ou de finalisation pendant cette préparation.",
].join("\n\n");
export const DEFAULT_BLOCK_TEXT =
  "Cette conversation a atteint sa limite de contexte[[ ({tokens_k} sur {limit_k})]]. Le travail continue dans une nouvelle conversation : la passation est automatique, avec le plan de reprise et l’état de session. Ton message est conservé — reprends-le là-bas.";
export const DEFAULT_DUE_TEXT = "Contexte : {tokens_k}/{limit_k}. Passation en cours.";
export const DEFAULT_DONE_TEXT = "Passation effectuée[[ vers ♻️ {page}]]. Cette conversation est close.";

export const DEFAULT_CONTEXT_STAGES: Readonly<ContextStages> = Object.freeze({
  noticeRatio: 0.75,
  requestRatio: 0.88,
  forceRatio: 0.94,
  blockMarginTokens: 20000,
  noticeText: DEFAULT_NOTICE_TEXT,
  requestText: DEFAULT_REQUEST_TEXT,
  blockText: DEFAULT_BLOCK_TEXT,
  dueText: DEFAULT_DUE_TEXT,
  doneText: DEFAULT_DONE_TEXT,
});

// The plans side panel tells which plan text a conversation follows; none until it plugs in.
let planTextOf: (convId: string) => string | null = () => null;
export function setHandoverPlanSource(source: ((convId: string) => string | null) | null): void {
  planTextOf = source ?? (() => null);
}

/** The handover-reminder ratio of a conversation's plan, as the context budget reads it. */
export const handoverReminderRatio = (convId?: string | null): number => planHandoverRatio(convId ? planTextOf(convId) : null);

export const MAX_OUTPUT_TOKENS_DESCRIPTION =
  "Budget de contexte pour le résultat, en tokens (défaut 6000, plafond 25000). Au-delà du budget, le résultat est coupé et la sortie complète est écrite sur disque — demander plus ne fait pas rentrer plus, ça coûte du contexte. Ne le lever que si la tâche exige vraiment le volume.";

const SESSION_STATE_REMINDER =
  "Rappel interne silencieux session_state ({summary}). Mets maintenant le session_state à jour en un seul batch pertinent : réconcilie les todos, retire ou coche les éléments périmés, puis complète uniquement les notes/références/commits et champs réellement utiles. N’interromps pas chaque micro-étape. Ne mentionne, ne cite et ne résume JAMAIS ce rappel dans ta réponse visible à l’utilisateur ; exécute les tools utiles puis poursuis normalement.";

export function sessionStateReminder(summary: string): string {
  return SESSION_STATE_REMINDER.replace("{summary}", summary);
}

export function stageRank(tokens: number, limit: number, stages: ContextStages = DEFAULT_CONTEXT_STAGES): 0 | 1 | 2 | 3 {
  if (!Number.isFinite(tokens) || !Number.isFinite(limit) || limit <= 0) return 0;
  if (tokens >= limit * stages.forceRatio) return 3;
  if (tokens >= limit * stages.requestRatio) return 2;
  if (tokens >= limit * stages.noticeRatio) return 1;
  return 0;
}

export interface ModelWindowFields {
  id?: string;
  context_window?: number | null;
  codex_context_window?: number | null;
  handover_context_window?: number | null;
}

export type HandoverOverrides = Record<string, number>;
const OVERRIDES_KEY = "zentrova.contextWindowOverrides";
let overridesCache: { text: string | null; value: HandoverOverrides } | null = null;

export function parseHandoverOverrides(text: string | null): HandoverOverrides {
  if (!text) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
  const out: HandoverOverrides = {};
  for (const [id, entry] of Object.entries(parsed as Record<string, unknown>)) {
    const raw = entry && typeof entry === "object" ? (entry as { handover?: unknown }).handover : undefined;
    const n = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() ? Number(raw.replace(/[\s_]/g, "")) : NaN;
    if (Number.isFinite(n) && n > 0) out[id] = n;
  }
  return out;
}

export function handoverOverrides(): HandoverOverrides {
  const text = readKey(OVERRIDES_KEY);
  if (!overridesCache || overridesCache.text !== text) overridesCache = { text, value: parseHandoverOverrides(text) };
  return overridesCache.value;
}

const positive = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n) && n > 0;

export function usableWindow(
  model: ModelWindowFields | null | undefined,
  modelId: string,
  options: { viaCodex?: boolean; planCap?: number; overrides?: HandoverOverrides } = {},
): number {
  let result: number;
  const ctx = model?.context_window;
  if (options.viaCodex && positive(model?.codex_context_window)) {
    result = model.codex_context_window;
    const ov = (options.overrides ?? handoverOverrides())[modelId];
    if (positive(ov) && ov > result) result = positive(ctx) ? Math.min(ov, ctx) : ov;
  } else result = positive(ctx) ? ctx : 200000;
  if (positive(options.planCap)) result = Math.min(result, options.planCap);
  return result;
}

export function pressureWindow(
  model: ModelWindowFields | null | undefined,
  modelId: string,
  usable: number,
  overrides: HandoverOverrides = handoverOverrides(),
): number {
  const ov = overrides[modelId];
  const handover = positive(ov) ? ov : positive(model?.handover_context_window) ? model.handover_context_window : usable;
  return Math.min(usable, handover);
}

export function sendCeiling(limit: number, margin = 20000): number {
  return Math.max(0, limit - margin);
}

const kForm = (n: number): string => `${Math.round(n / 1000)}k`;
const ratioLine = (tokens: number, limit: number): string =>
  `${kForm(tokens)} tokens / ${kForm(limit)} (${Math.floor((tokens / limit) * 100)}%)`;

export function stageMessage(tokens: number, limit: number, stages: ContextStages = DEFAULT_CONTEXT_STAGES): string {
  const rank = stageRank(tokens, limit, stages);
  const R = ratioLine(tokens, limit);
  const N = kForm(limit * stages.requestRatio);
  const F = kForm(limit * stages.forceRatio);
  if (rank === 1)
    return `${R}. La session approche de sa fin : ne démarre plus de chantier long et commence à terminer proprement ce qui est en cours. Tu peux continuer les gestes courts. La passation démarrera au prochain seuil, à ${N} tokens.`;
  if (rank === 2)
    return `${R}. Démarre la passation dès que possible. Ne commence aucune nouvelle tâche ; termine seulement les chantiers en cours que tu peux achever rapidement. Si l'un d'eux demande encore du temps, laisse-le à la prochaine session. Mets ensuite le session_state à jour puis exécute le handover. Sans passation d'ici ${F} tokens, l'application la forcera.`;
  if (rank === 3)
    return `${R}. La passation est forcée maintenant : l'application ouvre la nouvelle session et lui transfère l'état. À partir de maintenant, l'ancienne session n'accepte plus de travail métier ; seuls les échanges demandés par la nouvelle session pour vérifier ou compléter la reprise sont autorisés.`;
  return "";
}

export function stageStatus(tokens: number, limit: number, stages: ContextStages = DEFAULT_CONTEXT_STAGES): string | null {
  const rank = stageRank(tokens, limit, stages);
  const R = ratioLine(tokens, limit);
  if (rank === 1) return `${R} — prochain seuil : démarrage passation à ${kForm(limit * stages.requestRatio)} tokens.`;
  if (rank === 2)
    return `${R} — prépare puis exécute la passation maintenant (mise à jour du session_state puis handover) — prochain seuil : passation forcée à ${kForm(limit * stages.forceRatio)} tokens.`;
  if (rank === 3)
    return `${R} — passation forcée ; seuls les échanges demandés par la nouvelle session pour vérifier ou compléter la reprise sont acceptés.`;
  return null;
}

export type TemplateValues = Partial<
  Record<
    | "tokens" | "limit" | "ceiling" | "page" | "pct" | "noticePct" | "requestPct" | "forcePct" | "requestTokens" | "forceTokens",
    number | null | undefined
  >
>;

type Form = "integer" | "k" | "floor" | "threshold";
const PLACEHOLDERS: Record<string, [keyof TemplateValues, Form]> = {
  tokens: ["tokens", "integer"],
  tokens_k: ["tokens", "k"],
  limit: ["limit", "integer"],
  limit_k: ["limit", "k"],
  ceiling: ["ceiling", "integer"],
  ceiling_k: ["ceiling", "k"],
  page: ["page", "integer"],
  pct: ["pct", "floor"],
  notice_pct: ["noticePct", "threshold"],
  request_pct: ["requestPct", "threshold"],
  force_pct: ["forcePct", "threshold"],
  request_tokens: ["requestTokens", "integer"],
  request_tokens_k: ["requestTokens", "k"],
  force_tokens: ["forceTokens", "integer"],
  force_tokens_k: ["forceTokens", "k"],
  reminder_pct: ["requestPct", "threshold"],
  threshold_pct: ["forcePct", "threshold"],
};
const NAMES_LONGEST_FIRST = Object.keys(PLACEHOLDERS).sort((a, b) => b.length - a.length);
const PLACEHOLDER_RE = new RegExp(`\\{(${NAMES_LONGEST_FIRST.join("|")})\\}`, "g");

function formatValue(value: number, form: Form): string {
  if (form === "integer") return String(Math.round(value));
  if (form === "k") return kForm(value);
  if (form === "floor") return String(Math.floor(value));
  return String(Number(value.toFixed(2)));
}

function valueOf(name: string, values: TemplateValues): string | null {
  const [key, form] = PLACEHOLDERS[name]!;
  const v = values[key];
  return typeof v === "number" && Number.isFinite(v) ? formatValue(v, form) : null;
}

export function fillTemplate(text: string, values: TemplateValues): string {
  const sections = text.replace(/\[\[([\s\S]*?)\]\]/g, (_, inner: string) => {
    let complete = true;
    for (const m of inner.matchAll(PLACEHOLDER_RE)) if (valueOf(m[1]!, values) == null) complete = false;
    return complete ? inner : "";
  });
  return sections.replace(PLACEHOLDER_RE, (_, name: string) => valueOf(name, values) ?? "");
}

export interface ContextPressure {
  limit: number;
  pressureLimit: number;
  rank: 0 | 1 | 2 | 3;
  tokens: number;
  text: string | null;
}

export interface UsageSummary {
  ctx_total?: number | null;
  tok_in?: number | null;
  tok_cr?: number | null;
  tok_cw?: number | null;
}

export function contextTokensOf(usage: UsageSummary | null | undefined): number {
  if (!usage) return 0;
  if (typeof usage.ctx_total === "number") return usage.ctx_total;
  return (usage.tok_in ?? 0) + (usage.tok_cr ?? 0) + (usage.tok_cw ?? 0);
}

export function contextPressure(
  usage: UsageSummary | null | undefined,
  model: ModelWindowFields | null | undefined,
  modelId: string,
  options: { stages?: ContextStages; overrides?: HandoverOverrides; viaCodex?: boolean; planCap?: number } = {},
): ContextPressure {
  const stages = options.stages ?? DEFAULT_CONTEXT_STAGES;
  const overrides = options.overrides ?? handoverOverrides();
  const tokens = contextTokensOf(usage);
  const limit = usableWindow(model, modelId, { viaCodex: options.viaCodex, planCap: options.planCap, overrides });
  const pressureLimit = pressureWindow(model, modelId, limit, overrides);
  const rank = stageRank(tokens, pressureLimit, stages);
  if (rank === 0) return { limit, pressureLimit, rank, tokens, text: null };
  const values: TemplateValues = {
    tokens,
    limit: pressureLimit,
    ceiling: sendCeiling(limit, stages.blockMarginTokens),
    pct: (tokens / pressureLimit) * 100,
    noticePct: stages.noticeRatio * 100,
    requestPct: stages.requestRatio * 100,
    forcePct: stages.forceRatio * 100,
    requestTokens: Math.round(pressureLimit * stages.requestRatio),
    forceTokens: Math.round(pressureLimit * stages.forceRatio),
  };
  const first =
    stages.noticeText === DEFAULT_NOTICE_TEXT ? stageMessage(tokens, pressureLimit, stages) : fillTemplate(stages.noticeText, values);
  const second = fillTemplate("Blocage des envois à {ceiling_k}.", values);
  return { limit, pressureLimit, rank, tokens, text: `${first} ${second}`.trim() };
}

export function shouldShowPressure(previous: ContextPressure | null | undefined, current: ContextPressure): boolean {
  if (current.rank === 0 || !current.text) return false;
  if (!previous) return true;
  const prevWindow = previous.pressureLimit ?? previous.limit;
  return current.rank > previous.rank || current.pressureLimit < prevWindow;
}

export interface StageSettings {
  noticeRatio?: unknown;
  requestRatio?: unknown;
  forceRatio?: unknown;
  blockMarginTokens?: unknown;
  noticeText?: unknown;
  requestText?: unknown;
  blockText?: unknown;
  dueText?: unknown;
  doneText?: unknown;
}

// Ratios arrive as fractions; they are clamped and rounded as percentages, then returned as fractions.
function ratioOf(value: unknown, fallback: number): number {
  const n = value === undefined || value === null ? fallback : Number(value);
  const pct = Number.isFinite(n) ? Math.min(100, Math.max(0.01, n * 100)) : 88;
  return Math.round(pct * 100) / 100 / 100;
}

export function normaliseStages(settings: StageSettings = {}): ContextStages {
  const force = ratioOf(settings.forceRatio, 0.94);
  let request = ratioOf(settings.requestRatio, 0.88);
  let notice = ratioOf(settings.noticeRatio, 0.75);
  // Request is capped first so the notice can never end up above it.
  if (request > force) request = force;
  if (notice > request) notice = request;
  const m = Number(settings.blockMarginTokens ?? 20000);
  const margin = Number.isFinite(m) ? Math.min(5_000_000, Math.max(0, Math.round(m))) : 20000;
  const text = (v: unknown, d: string) => (typeof v === "string" && v !== "" ? v : d);
  return {
    noticeRatio: notice,
    requestRatio: request,
    forceRatio: force,
    blockMarginTokens: margin,
    noticeText: text(settings.noticeText, DEFAULT_NOTICE_TEXT),
    requestText: text(settings.requestText, DEFAULT_REQUEST_TEXT),
    blockText: text(settings.blockText, DEFAULT_BLOCK_TEXT),
    dueText: text(settings.dueText, DEFAULT_DUE_TEXT),
    doneText: text(settings.doneText, DEFAULT_DONE_TEXT),
  };
}

// --- tool-result budget -------------------------------------------------------------------

export const CHARS_PER_TOKEN = 3.5;
export const DEFAULT_TOOL_RESULT_TOKENS = 6000;
export const HEAVY_RESULT_TOKENS = 10000;

export function toolResultBudget(input: unknown): { tokens: number; chars: number } {
  const raw = input && typeof input === "object" ? (input as { max_output_tokens?: unknown }).max_output_tokens : undefined;
  const n = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw) : NaN;
  const tokens = Number.isFinite(n) ? Math.min(25000, Math.max(500, Math.round(n))) : DEFAULT_TOOL_RESULT_TOKENS;
  return { tokens, chars: Math.round(tokens * CHARS_PER_TOKEN) };
}

export interface BudgetedResult {
  output: string;
  isError?: boolean;
  largeOutputBlocked?: boolean;
  originalChars?: number;
  originalApproxTokens?: number;
  fullOutputForStorage?: string;
}

export interface BudgetCall {
  name: string;
  input?: unknown;
}

const GUIDANCE: Record<string, string> = {
  agent_status: "Reprise : lis la conversation de l’agent (`read_conversation`) plutôt que de redemander son rapport entier.",
  read_file: "Reprise : relis seulement la zone utile avec offset/limit.",
  read_image: "Reprise : demande une description visuelle plus ciblée ou fournis une image recadrée.",
  show_image: "Reprise : publie une image locale plus petite ou dans un format pris en charge.",
  generate_image: "Reprise : réduis le prompt ou la taille demandée, puis autorise un nouvel appel.",
  list_files: "Reprise : utilise un glob plus spécifique ou une limite plus basse.",
  search_files: "Reprise : cible pattern/glob/max_results/contexte ; les premiers hits restent prioritaires.",
  peek: "Reprise : lis directement la référence ou le log utile avec read_file.",
  session_checkout: "Reprise : consulte les sections structurées de la carte plutôt que le texte brut.",
  session_state_read: "Reprise : retire les notes/références obsolètes ou lis seulement le champ utile dans ce résumé.",
  build: "Reprise : inspecte la carte build et les alertes/résultats résumés ; le log complet reste hors contexte.",
  run_bash:
    "Reprise : borne en OCTETS (`head -c 20000`) ou en colonnes (`cut -c1-500`) — `head -n`/`tail -n` bornent des LIGNES et ne bornent rien sur une ligne géante (JSON, log d’une traite).",
  bash_bg_status: "Reprise : utilise le résumé phases/résultat/alertes ; la sortie complète reste dans le panneau BG.",
  search_conversations: "Reprise : réduis max_results ou affine query/scope, puis ouvre une conversation ciblée.",
  read_conversation: "Reprise : poursuis avec offset/limit ou around_msg_idx et une fenêtre plus petite.",
  rename_conversation: "Reprise : fournis un titre court ; la sortie rend la valeur relue après écriture.",
  dbexplore: "Reprise : baisse n_preview/top_uniques ou inspecte une table ciblée avec une requête dédiée.",
  conversation_handover: "Reprise : le handover compact conserve les décisions et signale explicitement sa troncature.",
  ask_user: "Reprise : limite les libellés et descriptions ; les options restent accessibles dans la carte interactive.",
  tasklist_propose: "Reprise : découpe la proposition en 15 tâches maximum, avec descriptions courtes.",
};

const frGroup = (n: number): string => String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, " ");

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

export function cutMessage(
  tool: string,
  output: string,
  chars: number,
  tokens: number,
  budget: number,
  isError: boolean,
  path: string | null,
): string {
  let headEnd = Math.min(400, output.length);
  if (headEnd < output.length && isLowSurrogate(output.charCodeAt(headEnd))) headEnd -= 1;
  let tailStart = Math.max(0, output.length - 400);
  if (tailStart > 0 && isLowSurrogate(output.charCodeAt(tailStart))) tailStart -= 1;
  const lines = [
    `[${tool} · sortie coupée] ${frGroup(chars)} caractères (~${frGroup(tokens)} tokens) dépassent le budget max_output_tokens = ${frGroup(budget)}.` +
      (isError ? " Le tool a ÉCHOUÉ ; l’extrait ci-dessous est son erreur." : ""),
    "Début :",
    output.slice(0, headEnd).trimEnd(),
    "Fin :",
    output.slice(tailStart).trimStart(),
  ];
  if (path)
    lines.push(
      `Sortie complète : ${path}`,
      `Pour y chercher : search_files({ pattern: "terme ciblé", path: ${JSON.stringify(path)} }).`,
    );
  else
    lines.push(
      "Sortie complète NON conservée (échec d’écriture disque) : ce qui manque ci-dessus est perdu.",
      "Relance l’appel en le restreignant — ne compte pas sur une reprise du reste.",
    );
  lines.push(GUIDANCE[tool] ?? "Reprise : affine l’appel ou demande une portion ciblée du résultat.");
  lines.push("Relever max_output_tokens ne fait que recopier plus de volume dans le contexte (défaut 6 000).");
  return lines.join("\n");
}

export function applyOutputBudget<R extends BudgetedResult>(result: R, call: BudgetCall): R & BudgetedResult {
  const output = typeof result.output === "string" ? result.output : String(result.output ?? "");
  const n = output.length;
  const t = Math.round(n / CHARS_PER_TOKEN);
  const budget = toolResultBudget(call.input);
  if (n > 10000)
    console.info(
      `[toolExecutor] '${call.name}' output : ${(n / 1024).toFixed(1)} KB (~${t} tokens) · budget ${budget.tokens}` +
        (n > budget.chars ? " → SUMMARIZED" : ""),
    );
  if (n <= budget.chars) return result;
  return {
    ...result,
    output: cutMessage(call.name, output, n, t, budget.tokens, result.isError === true, null),
    isError: result.isError,
    largeOutputBlocked: true,
    originalChars: n,
    originalApproxTokens: t,
    fullOutputForStorage: output,
  };
}

export async function storeHeavyResult<R extends BudgetedResult>(convId: string, call: BudgetCall, result: R): Promise<R & BudgetedResult> {
  const c = result.originalChars ?? result.output.length;
  const t = result.originalApproxTokens ?? Math.round(c / CHARS_PER_TOKEN);
  if (result.fullOutputForStorage === undefined && t < HEAVY_RESULT_TOKENS) return result;
  const full = result.fullOutputForStorage ?? result.output;
  const budget = toolResultBudget(call.input);
  try {
    const answer = await invoke<{ result_path?: string } | null>("session_state_record_heavy_tool", {
      convId,
      tool: call.name,
      input: call.input && typeof call.input === "object" ? call.input : {},
      result: full,
      chars: c,
      approxTokens: t,
      bypassed: budget.tokens > DEFAULT_TOOL_RESULT_TOKENS,
    });
    const path = answer?.result_path;
    if (typeof path !== "string" || !path) throw new Error("no result_path");
    const { fullOutputForStorage: _dropped, ...rest } = result;
    return { ...rest, output: cutMessage(call.name, full, c, t, budget.tokens, result.isError === true, path) } as R;
  } catch (err) {
    console.warn("[chat] session_state_record_heavy_tool failed:", err);
    return result;
  }
}

export interface CachePrefixIncident {
  incident_id: string;
  [field: string]: unknown;
}
export type CachePrefixDecision = "force" | "cancel";
export interface CachePrefixGuardHolder {
  pendingCachePrefixGuard: { incident: CachePrefixIncident; resolve: (d: CachePrefixDecision) => void } | null;
}

let storeLookup: (convId: string) => CachePrefixGuardHolder | null = () => null;

/** The chat view tells the budget module where each conversation's chat store lives. */
export function setCachePrefixStoreLookup(lookup: (convId: string) => CachePrefixGuardHolder | null): void {
  storeLookup = lookup;
}

export function awaitCachePrefixGuardDecision(convId: string, incident: CachePrefixIncident): Promise<CachePrefixDecision> {
  const store = storeLookup(convId);
  if (!store) return Promise.resolve("cancel");
  return new Promise((resolve) => {
    store.pendingCachePrefixGuard = {
      incident,
      resolve: (decision) => {
        if (store.pendingCachePrefixGuard?.incident.incident_id === incident.incident_id) store.pendingCachePrefixGuard = null;
        resolve(decision);
      },
    };
  });
}
