// The sources panel's requests and checks that need no drawing: a word added to the vocabulary
// from a dictated text, and the part of a reconciliation prompt the provider served from its cache.
import { bearerAllowed, chatApiBase } from "$features/chat";
import {
  dictationCallRows,
  dictationCallsSummary,
  tokensPerSecond,
  tokensPerSecondOverall,
  type DictationCallRow,
  type LlmCellValues,
} from "$features/call-metrics";
import type { LlmExchange } from "./dictationPick";
import type { PickRow } from "./dictationPickSession";
import type { LaneView, PipelineUpdate } from "./dictationPipeline";
import { wordDiff } from "./sttCandidates";
import { defaultRowIndex, isSelectableRow, DICTATION_BIAS_MAX_TERMS, addBiasTerms, getDictationGlossaryTerms, persistDictationGlossaryTerms } from "$features/dictation-door";

export { defaultRowIndex, isSelectableRow } from "$features/dictation-door";

export const VOCABULARY_INPUT_MAX = 500;

export type VocabularyAddResult = { ok: true; added: string[]; message: string } | { ok: false; message: string };

/** Adds the typed terms not already present (case ignored), saved at once. */
export async function addVocabularyFromPanel(
  typed: string,
  ports: { read?: () => string[]; save?: (terms: string[]) => Promise<void>; report?: (message: string) => void } = {},
): Promise<VocabularyAddResult> {
  const current = (ports.read ?? getDictationGlossaryTerms)();
  const typedTerms = addBiasTerms([], typed.slice(0, VOCABULARY_INPUT_MAX));
  if (typedTerms.length === 0) return { ok: false, message: "Saisissez un mot ou une expression." };
  const known = new Set(current.map((t) => t.toLowerCase()));
  const fresh = typedTerms.filter((t) => !known.has(t.toLowerCase()));
  if (fresh.length === 0) return { ok: false, message: "Déjà dans le vocabulaire." };
  if (current.length + fresh.length > DICTATION_BIAS_MAX_TERMS) return { ok: false, message: "Vocabulaire plein (100 termes). Retirez un terme dans les réglages." };
  try {
    await (ports.save ?? persistDictationGlossaryTerms)([...current, ...fresh]);
  } catch (err) {
    (ports.report ?? ((m: string) => console.warn("[app]", m)))(err instanceof Error ? err.message : String(err));
    return { ok: false, message: "Enregistrement impossible. Réessayez." };
  }
  return { ok: true, added: fresh, message: `Ajouté : ${fresh.join(", ")}` };
}

export interface CacheBoundary {
  systemCachedChars: number;
  userCachedChars: number;
  precision: "exact" | "unknown";
  reason?: string;
}

export interface CacheBoundaryRequest {
  model: string;
  system: string;
  user: string;
  cachedTokens: number;
  instructions: string;
}

const boundaries = new Map<string, Promise<CacheBoundary>>();

/** One request per exchange; a failed one is forgotten so that it can be asked again. */
export function cacheBoundary(
  exchangeId: string,
  req: CacheBoundaryRequest,
  key: string | null,
  options: { base?: string; fetch?: typeof fetch } = {},
): Promise<CacheBoundary> {
  if (!(req.cachedTokens > 0)) return Promise.resolve({ systemCachedChars: 0, userCachedChars: 0, precision: "exact" });
  if (!key) return Promise.resolve({ systemCachedChars: 0, userCachedChars: 0, precision: "unknown", reason: "clé API absente" });
  const kept = boundaries.get(exchangeId);
  if (kept) return kept;
  const ask = (async (): Promise<CacheBoundary> => {
    const url = `${(options.base ?? chatApiBase).replace(/\/+$/, "")}/ai/cache-boundary`;
    if (!bearerAllowed(url)) throw new Error("adresse de l'API refusée pour la clé");
    const res = await (options.fetch ?? fetch)(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${key}` },
      body: JSON.stringify({
        model: req.model,
        system: req.system,
        user: req.user,
        cached_tokens: req.cachedTokens,
        user_prefix_chars: req.instructions && req.user.startsWith(req.instructions) ? req.instructions.length : 0,
      }),
    });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const body = (await res.json()) as Record<string, unknown>;
    const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
    return {
      systemCachedChars: count(body.system_cached_chars),
      userCachedChars: count(body.user_cached_chars),
      precision: body.precision === "exact" ? "exact" : "unknown",
      ...(typeof body.reason === "string" ? { reason: body.reason } : {}),
    };
  })();
  boundaries.set(exchangeId, ask);
  ask.catch((err) => {
    boundaries.delete(exchangeId);
    console.warn("[dictation-audit] cache-boundary indisponible", err instanceof Error ? err.message : err);
  });
  return ask;
}

// ---- the bubble's rows, zones, alignment and keys ----

export type PanelMode = "ephemeral" | "picking";

/** The rows of an ordinary dictation, from the pipeline's last update. */
export function rowsFromPipelineUpdate(u: PipelineUpdate): PickRow[] {
  const first = new Map(u.sourceMetrics.map((m) => [m.name, m]));
  const lane = (id: string, name: string, label: string, v: LaneView | undefined): PickRow[] => {
    if (!v) return [];
    const m = first.get(name);
    return [{ id, label, stt: label, family: "base", status: v.status, text: v.text.trim(), ms: v.ms, ...(v.costEur != null ? { costEur: v.costEur } : {}), ...(v.note ? { note: v.note } : {}), ...(m?.audioSec ? { audioSec: m.audioSec } : {}), ...(m?.firstMs != null ? { firstMs: m.firstMs } : {}) }];
  };
  const rows: PickRow[] = [
    ...lane("voxtral-raw", "realtime", "Voxtral", u.realtime),
    ...(u.realtimeAlt ?? []).flatMap((a) => lane(`alt-${a.name}`, a.name, a.name, a)),
    ...lane("voxtral-batch-raw", "batch", "Voxtral batch", u.batch),
    ...lane("local-realtime", "parakeet-realtime", "Parakeet realtime", u.localRealtime),
    ...lane("local-batch", "parakeet-batch", "Parakeet batch", u.localBatch),
  ];
  if (u.unionText) rows.push({ id: "stt-union", label: "Union", stt: "Union", family: "base", status: "ok", text: u.unionText, ms: null, ...(u.unionNote ? { note: u.unionNote } : {}) });
  for (const r of u.fanoutRows ?? []) rows.push({ ...r });
  if (u.final) {
    const m = u.final.metric;
    rows.push({
      id: "final-llm",
      label: "Transcription finale",
      stt: "Final",
      llm: m?.model,
      family: "④final",
      status: u.final.status,
      text: u.final.text,
      ms: m?.ms ?? null,
      ...(m?.costEur != null ? { costEur: m.costEur } : {}),
      ...(u.final.note ? { note: u.final.note } : {}),
      llmExchanges: u.final.llmExchanges,
    });
  }
  return rows;
}

export const panelTitle = (mode: PanelMode) =>
  mode === "ephemeral" ? { title: "Sources", label: "Sources de la dictée" } : { title: "Alternatives", label: "Alternatives de dictée multiple" };

/** A row the user can choose: done, with text, and not a placeholder. */

/** The three zones: the lanes, one row per model call (in call order) and the final row. */
export function panelZones(rows: readonly PickRow[]): { stt: PickRow[]; llm: LlmExchange[]; final: PickRow | null } {
  const final = rows.find((r) => r.id === "final-llm") ?? null;
  const stt = rows.filter((r) => r.id !== "stt-union" && r.id !== "final-llm" && !r.id.startsWith("final-llm-") && r.family !== "④final");
  const llm = [...(final?.llmExchanges ?? [])].sort((a, b) => a.startedAt - b.startedAt);
  return { stt, llm, final };
}

/** What a row shows when it is not aligned, by status. */
export function rowDisplayText(r: PickRow): string {
  switch (r.status) {
    case "running":
      return r.text || r.note || "en cours…";
    case "error":
      return r.action?.label || r.note || "indispo";
    case "pending":
      return "à venir";
    default:
      return r.text;
  }
}

export const staleTitle = (lanes: readonly string[]) =>
  `Ce texte a été calculé avant que ${lanes.join(", ")} ne rende sa version définitive. Cliquer pour relancer la réconciliation — 1 appel LLM facturé.`;

/** The text every done row is aligned against: the union when done, else the longest done text. */
export function referenceText(rows: readonly PickRow[]): string {
  const union = rows.find((r) => r.id === "stt-union");
  if (union && union.status === "ok" && union.text.trim()) return union.text.trim();
  return rows.filter(isSelectableRow).reduce((best, r) => (r.text.trim().length > best.length ? r.text.trim() : best), "");
}

const cellWords = (t: string) => t.split(/\s+/).filter(Boolean);
const normalized = (w: string) => w.toLowerCase().replace(/[.,;:!?…"«»()-]/g, "");

/** One cell per reference word: the row's words that stand there, empty where it has none. */
export function alignToReference(text: string, reference: string): string[] {
  const ref = cellWords(reference);
  const own = cellWords(text);
  const cells = ref.map(() => "");
  for (const op of wordDiff(ref.map(normalized), own.map(normalized))) {
    const mine = own.slice(op.j1, op.j2);
    if (op.op === "equal" || op.op === "replace") {
      for (let i = op.i1; i < op.i2; i++) cells[i] = mine[i - op.i1] ?? "";
      const extra = mine.slice(op.i2 - op.i1);
      if (extra.length && op.i2 > op.i1) cells[op.i2 - 1] = [cells[op.i2 - 1], ...extra].join(" ");
    } else if (op.op === "insert") {
      const at = Math.max(0, op.i1 - 1);
      if (cells.length) cells[at] = op.i1 === 0 ? [...mine, cells[0]].filter(Boolean).join(" ") : [cells[at], ...mine].filter(Boolean).join(" ");
    }
  }
  return cells;
}

/** Column widths in characters: the widest word of each column, at least 3. */
export function columnWidths(aligned: readonly string[][]): number[] {
  const n = Math.max(0, ...aligned.map((a) => a.length));
  return Array.from({ length: n }, (_, i) => Math.max(3, ...aligned.map((a) => [...(a[i] ?? "")].length)));
}

export type PanelKeyAction = "none" | "close" | "close-consume" | "select" | "select-space" | "down" | "up" | "viewer-close";

/** The bubble's answer to a key, before the page's other handlers. */
export function panelKeyAction(
  state: { mode: PanelMode; recording: boolean; clicked: boolean; viewerOpen: boolean },
  key: string,
): PanelKeyAction {
  if (state.viewerOpen) return key === "Escape" ? "viewer-close" : "none";
  if (state.mode === "ephemeral") {
    if (state.recording) return "none";
    if (!state.clicked) return "close";
    if (key === "Escape") return "close-consume";
    return key === " " ? "close" : "none";
  }
  if (state.recording) return "none";
  switch (key) {
    case "Escape":
      return "close-consume";
    case "ArrowDown":
      return "down";
    case "ArrowUp":
      return "up";
    case "Enter":
      return "select";
    case " ":
      return "select-space";
    default:
      return "none";
  }
}

/** Where the served-from-cache part of a prompt ends, in characters of each part. */
export function cachedSplit(text: string, cachedChars: number): { cached: string; rest: string } {
  const n = Math.max(0, Math.min(text.length, Math.floor(cachedChars)));
  return { cached: text.slice(0, n), rest: text.slice(n) };
}

// ---- the statistic columns (the model-call table's shared column setting) ----

/** Output tokens per second of one call: over its streaming window, and over its whole time. */
export function exchangeRates(e: Pick<LlmExchange, "durationMs" | "backendDurationMs" | "ttfcMs" | "usage">): { tokPerSec?: number; tokPerSecOverall?: number } {
  const out = e.usage?.outputTokens ?? 0;
  const total = e.backendDurationMs ?? e.durationMs;
  const rate = tokensPerSecond(out, e.ttfcMs !== undefined ? total - e.ttfcMs : total);
  const overall = tokensPerSecondOverall(out, total);
  return { ...(rate !== undefined ? { tokPerSec: rate } : {}), ...(overall !== undefined ? { tokPerSecOverall: overall } : {}) };
}

/** The call whose text a model row shows: its last successful final-kind call, else its last call. */
export function retainedExchange(row: PickRow): LlmExchange | undefined {
  const calls = row.llmExchanges ?? [];
  return [...calls].reverse().find((e) => e.kind === "final" && e.status === "ok") ?? calls.at(-1);
}

/** A row's tokens per second: its own figure, else its retained call's. */
export function rowTokPerSec(row: PickRow): number | undefined {
  if (typeof row.tokPerSec === "number" && Number.isFinite(row.tokPerSec)) return row.tokPerSec;
  const e = retainedExchange(row);
  return e ? exchangeRates(e).tokPerSec : undefined;
}

const defined = <T extends object>(o: T): T => Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined && v !== null)) as T;

/** A lane, union or final row's cells: no offset; tokens only for a row a model wrote. */
export function rowCellValues(row: PickRow): LlmCellValues {
  const e = row.llmExchanges?.length ? retainedExchange(row) : undefined;
  const tokPerSec = rowTokPerSec(row);
  const usage = e?.usage;
  return defined({
    notApplicable: ["delta", ...(usage ? [] : (["in", "cache", "cr"] as const)), ...(tokPerSec === undefined ? (["debit"] as const) : [])],
    durationMs: row.ms ?? undefined,
    ttfcMs: row.firstMs ?? e?.ttfcMs,
    tokPerSec,
    tokPerSecOverall: e ? exchangeRates(e).tokPerSecOverall : undefined,
    inputTokens: usage?.inputTokens,
    cachedTokens: usage?.cachedTokens,
    cachedRatio: usage?.inputTokens ? usage.cachedTokens / usage.inputTokens : undefined,
    costEur: row.costEur,
  });
}

export type PanelCall = DictationCallRow & LlmExchange;

/** The model calls in call order, each with its role's label and its offset from the first. */
export const panelCalls = (calls: readonly LlmExchange[]): PanelCall[] => dictationCallRows([...calls]) as PanelCall[];

export function callCellValues(call: PanelCall): LlmCellValues {
  return defined({
    offsetMs: call.offsetMs,
    durationMs: call.durationMs,
    ttfcMs: call.ttfcMs,
    ...exchangeRates(call),
    inputTokens: call.usage?.inputTokens,
    cachedTokens: call.usage?.cachedTokens,
    cachedRatio: call.cachedRatio,
    costEur: call.costEur,
  });
}

/** The LLM zone's total line: the calls' summed tokens and cost, their aggregate throughput. */
export function callsTotalValues(calls: readonly PanelCall[]): LlmCellValues {
  const sum = dictationCallsSummary([...calls]);
  const t = sum.throughput;
  return defined({
    notApplicable: ["delta"],
    durationMs: sum.backendDurationMs,
    ttfcMs: sum.ttfcMs,
    tokPerSec: t.reason ? undefined : t.tokensPerSecond,
    tokPerSecOverall: t.reason ? undefined : t.tokensPerSecondOverall,
    inputTokens: sum.inputTokens,
    cachedTokens: sum.cachedTokens,
    cachedRatio: sum.cachedRatio,
    costEur: sum.costEur,
  });
}

/** Model rows still waiting for their call's answer: they stand in the LLM zone until it comes. */
export const pendingCallRows = (rows: readonly PickRow[]): PickRow[] =>
  rows.filter((r) => (r.id === "final-llm" || r.id.startsWith("final-llm-")) && r.status === "running");

/** The summed cost of the calls made at the final (the interim ones laid the way). */
export function finalCallsCost(calls: readonly LlmExchange[]): number | undefined {
  const costs = calls.filter((e) => e.kind === "final" && typeof e.costEur === "number" && Number.isFinite(e.costEur)).map((e) => e.costEur!);
  return costs.length ? costs.reduce((a, b) => a + b, 0) : undefined;
}
