// The Ollama Cloud usage the gauge shows: one shared copy, fetched at most once a minute unless
// forced, parsed from the maker API's `/ollama/usage` reply.
import { chatApiBase, chatPorts } from "$features/chat";
import { cleanErrorText } from "$features/agent-loop";
import { auditedPageFetch } from "$features/network-audit";

export interface OllamaWindow {
  kind: "session" | "weekly";
  used_percent: number;
  request_count: number;
  models: Array<{ name: string; request_count: number }>;
  estimated?: boolean;
  cost_usd?: number;
}

export interface OllamaCounts {
  range: unknown;
  granularity: unknown;
  total: number;
  buckets: Array<{ from: unknown; request_count: unknown }>;
}

export interface OllamaUsage {
  windows: OllamaWindow[];
  counts: OllamaCounts | null;
  cost: Record<string, unknown> | null;
  fetched_at: number;
}

export const ollamaUsage: { data: OllamaUsage | null; loading: boolean; error: string | null; lastFetchedAt: number } = {
  data: null,
  loading: false,
  error: null,
  lastFetchedAt: 0,
};

const FRESH_MS = 60_000;
const ESTIMATE_DIVISORS = { session: 0.048, weekly: 0.299 } as const;
const WEEK_MS = 7 * 86_400_000;
const WEEK_ORIGIN_MS = 4 * 86_400_000;
const SESSION_MS = 5 * 3_600_000;

type Fetch = (input: string, init: RequestInit) => Promise<Response>;
let fetchImpl: Fetch = (input, init) => auditedPageFetch(input, init);
let keyOf: () => Promise<string | null | undefined> = () => chatPorts.getApiKey();
const reported = new Set<string>();

export function setOllamaUsageSources(sources: { fetch?: Fetch; apiKey?: () => Promise<string | null | undefined> }): void {
  if (sources.fetch) fetchImpl = sources.fetch;
  if (sources.apiKey) keyOf = sources.apiKey;
}

const rec = (v: unknown): Record<string, any> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, any>) : null);

function windowOf(kind: "session" | "weekly", entry: Record<string, any>): OllamaWindow {
  if (typeof entry.usage !== "number" || !Number.isFinite(entry.usage)) throw new Error(`${kind}.usage absent ou non numérique`);
  const models = (Array.isArray(entry.models) ? entry.models : [])
    .filter((m: any) => typeof m?.name === "string")
    .map((m: any) => ({ name: m.name as string, request_count: Number(m.request_count) || 0 }));
  return { kind, used_percent: entry.usage * 100, request_count: models.reduce((a: number, m: { request_count: number }) => a + m.request_count, 0), models };
}

function costOf(entry: unknown): number {
  if (typeof entry === "number") return entry;
  if (Array.isArray(entry)) return entry.reduce((a: number, e) => a + costOf(e), 0);
  const r = rec(entry);
  if (!r) return 0;
  if (typeof r.cost_usd === "number") return r.cost_usd;
  if (Array.isArray(r.buckets)) return r.buckets.reduce((a: number, b: any) => a + (Number(b?.cost_usd) || 0), 0);
  return 0;
}

export function parseOllamaUsage(body: unknown, nowMs = Date.now()): OllamaUsage {
  const r = rec(body) ?? {};
  const fetched_at = nowMs - (typeof r.stale_s === "number" ? r.stale_s * 1000 : 0);
  const limits = rec(r.limits);
  if (limits) {
    const windows: OllamaWindow[] = [];
    for (const kind of ["session", "weekly"] as const) {
      const entry = rec(limits[kind]);
      if (entry) windows.push(windowOf(kind, entry));
    }
    return { windows, counts: null, cost: null, fetched_at };
  }
  const totals = rec(r.totals);
  if (totals && typeof totals.request_count === "number") {
    const counts: OllamaCounts = {
      range: r.range,
      granularity: r.granularity,
      total: totals.request_count,
      buckets: (Array.isArray(r.buckets) ? r.buckets : []).map((b: any) => ({ from: b?.from, request_count: b?.request_count })),
    };
    const cost = rec(r.kelvra_cost);
    const windows: OllamaWindow[] = [];
    if (cost)
      for (const kind of ["session", "weekly"] as const)
        if (kind in cost) windows.push({ kind, used_percent: costOf(cost[kind]) / ESTIMATE_DIVISORS[kind], request_count: 0, models: [], estimated: true });
    return { windows, counts, cost, fetched_at };
  }
  const keys = Object.keys(r);
  throw new Error(`forme d'usage inconnue (clés : ${keys.length ? keys.join(", ") : "aucune"})`);
}

/** Where the window's cycle stands, as a percentage of its period. */
export function cycleElapsedPercent(kind: "session" | "weekly", nowMs = Date.now()): number {
  const period = kind === "weekly" ? WEEK_MS : SESSION_MS;
  const origin = kind === "weekly" ? WEEK_ORIGIN_MS : 0;
  const pos = (((nowMs - origin) % period) + period) % period;
  return (pos / period) * 100;
}

/** The gauge's degraded text when there is no window to draw. */
export function ollamaUnavailableText(usage: OllamaUsage | null, error: string | null): string {
  if (error) return `Usage Ollama indisponible — ${error}`;
  if (usage?.counts && !usage.cost) return "Usage Ollama indisponible — backend sans kelvra_cost (SaaS à déployer)";
  return "Usage Ollama indisponible — aucune fenêtre renvoyée";
}

/** Minutes since the data was fetched, when it is more than two minutes old. */
export function staleMinutes(usage: OllamaUsage | null, nowMs = Date.now()): number | null {
  if (!usage) return null;
  const age = nowMs - usage.fetched_at;
  return age > 120_000 ? Math.round(age / 60_000) : null;
}

let inFlight: Promise<OllamaUsage | null> | null = null;

export function fetchOllamaUsage(force = false): Promise<OllamaUsage | null> {
  if (inFlight) return inFlight;
  if (!force && ollamaUsage.data && Date.now() - ollamaUsage.lastFetchedAt < FRESH_MS) return Promise.resolve(ollamaUsage.data);
  inFlight = (async () => {
    ollamaUsage.loading = true;
    try {
      const key = await keyOf();
      if (!key) throw new Error("clé K.Elvra absente (saisir via la statusline)");
      const url = chatApiBase.replace(/\/+$/, "") + "/ollama/usage";
      const res = await fetchImpl(url, { method: "GET", headers: { Authorization: `Bearer ${key}`, Accept: "application/json" } });
      if (!res.ok) throw new Error(`${url} ${res.status} : ${(await res.text()).slice(0, 300)}`);
      const data = parseOllamaUsage(await res.json());
      ollamaUsage.data = data;
      ollamaUsage.error = null;
      ollamaUsage.lastFetchedAt = Date.now();
      return data;
    } catch (err) {
      const text = cleanErrorText(err instanceof Error ? err.message : String(err));
      ollamaUsage.error = text;
      if (!reported.has(text)) {
        reported.add(text);
        try {
          chatPorts.reportErrorCheckpoint("ollama.usage_fetch", text, null);
        } catch {
          /* reporting never fails the gauge */
        }
      }
      return null;
    } finally {
      ollamaUsage.loading = false;
      inFlight = null;
    }
  })();
  return inFlight;
}

export function resetOllamaUsageForTests(): void {
  ollamaUsage.data = null;
  ollamaUsage.loading = false;
  ollamaUsage.error = null;
  ollamaUsage.lastFetchedAt = 0;
  inFlight = null;
  reported.clear();
}
