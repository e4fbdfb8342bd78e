// The user's Codex usage windows: one shared copy fetched from the maker API, refreshed after
// each Codex turn, and the formatters of the statusline gauges.
import { chatApiBase, chatPorts } from "$features/chat";
import { auditedPageFetch } from "$features/network-audit";

export interface CodexWindow {
  used_percent: number;
  elapsed_percent: number;
  limit_window_seconds: number;
  reset_after_seconds: number;
  reset_at: number;
  cost_usd?: number;
}

export interface CodexUsage {
  allowed: boolean;
  limit_reached: boolean;
  windows: { primary?: CodexWindow; secondary?: CodexWindow };
  fetched_at: number;
}

export const codexUsage: { data: CodexUsage | null; loading: boolean; error: string | null; lastFetchedAt: number } = {
  data: null,
  loading: false,
  error: null,
  lastFetchedAt: 0,
};

type Fetch = (input: string, init: RequestInit) => Promise<Response>;
let fetchImpl: Fetch = (input, init) => auditedPageFetch(input, init);
let keyOf: () => Promise<string | null | undefined> = () => chatPorts.getApiKey();

export function setCodexUsageSources(sources: { fetch?: Fetch; apiKey?: () => Promise<string | null | undefined> }): void {
  if (sources.fetch) fetchImpl = sources.fetch;
  if (sources.apiKey) keyOf = sources.apiKey;
}

export function resetCodexUsageForTests(): void {
  codexUsage.data = null;
  codexUsage.loading = false;
  codexUsage.error = null;
  codexUsage.lastFetchedAt = 0;
  inFlight = null;
  repeatGate.clear();
}

function parseWindow(raw: unknown, costs: Record<string, { cost_usd?: number }>): CodexWindow | undefined {
  if (raw == null) return undefined;
  const w = raw as Record<string, unknown>;
  if (typeof w.used_percent !== "number") throw new Error("used_percent absent");
  const limit = Number(w.limit_window_seconds);
  if (!limit) throw new Error("limit_window_seconds absent");
  const resetAfter = Number(w.reset_after_seconds ?? 0) || 0;
  const out: CodexWindow = {
    used_percent: w.used_percent,
    elapsed_percent: (Math.max(0, limit - resetAfter) / limit) * 100,
    limit_window_seconds: limit,
    reset_after_seconds: resetAfter,
    reset_at: Number(w.reset_at ?? 0) || 0,
  };
  const cost = costs[String(limit)]?.cost_usd;
  if (typeof cost === "number") out.cost_usd = cost;
  return out;
}

export function parseCodexUsage(body: unknown, nowMs = Date.now()): CodexUsage {
  const b = (body ?? {}) as Record<string, unknown>;
  const rate = b.rate_limit as Record<string, unknown> | undefined;
  if (!rate) throw new Error("rate_limit absent");
  const costs = (b.kelvra_cost ?? {}) as Record<string, { cost_usd?: number }>;
  const windows: CodexUsage["windows"] = {};
  const primary = parseWindow(rate.primary_window, costs);
  const secondary = parseWindow(rate.secondary_window, costs);
  if (primary) windows.primary = primary;
  if (secondary) windows.secondary = secondary;
  // The server sends both flags inside `rate_limit`; a copy at the top level is read too.
  const flag = (key: "allowed" | "limit_reached") => (rate[key] !== undefined ? rate[key] : b[key]);
  return {
    allowed: flag("allowed") === undefined ? true : flag("allowed") === true,
    limit_reached: flag("limit_reached") === true,
    windows,
    fetched_at: Math.floor(nowMs / 1000),
  };
}

const repeatGate = new Map<string, { first: number; count: number; lastLogged: number }>();

function logFailure(text: string): void {
  const now = Date.now();
  const entry = repeatGate.get(text);
  if (!entry) {
    repeatGate.set(text, { first: now, count: 1, lastLogged: now });
    console.warn("[codex-usage] fetch KO :", text);
    return;
  }
  entry.count += 1;
  if (now - entry.lastLogged < 3_600_000) return;
  const d = new Date(entry.lastLogged);
  const hhmm = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  console.warn("[codex-usage] fetch KO :", `${text} · répété ×${entry.count} depuis ${hhmm}`);
  entry.lastLogged = now;
}

let inFlight: Promise<CodexUsage | null> | null = null;

function cacheFresh(now: number): boolean {
  const d = codexUsage.data;
  if (!d || now - codexUsage.lastFetchedAt >= 60_000) return false;
  return Object.values(d.windows).every((w) => !w || w.reset_at === 0 || w.reset_at * 1000 > now);
}

export function refreshCodexUsage(force = false): Promise<CodexUsage | null> {
  if (inFlight) return inFlight;
  if (!force && cacheFresh(Date.now())) return Promise.resolve(codexUsage.data);
  inFlight = (async () => {
    codexUsage.loading = true;
    try {
      const key = await keyOf();
      if (!key) throw new Error("clé K.Elvra absente (saisir via la statusline)");
      const url = chatApiBase.replace(/\/+$/, "") + "/codex/usage";
      const res = await fetchImpl(url, { method: "GET", headers: { Authorization: `Bearer ${key}`, Accept: "application/json" } });
      if (!res.ok) throw new Error(`${url} ${res.status} : ${(await res.text()).slice(0, 300)}`);
      const data = parseCodexUsage(await res.json());
      codexUsage.data = data;
      codexUsage.error = null;
      codexUsage.lastFetchedAt = Date.now();
      return data;
    } catch (err) {
      const text = cleanErrorText(err instanceof Error ? err.message : String(err));
      codexUsage.error = text;
      logFailure(text);
      return null;
    } finally {
      codexUsage.loading = false;
      inFlight = null;
    }
  })();
  return inFlight;
}

export function windowLabel(seconds: number): string {
  if (!(seconds > 0)) return "?";
  if (seconds < 3600) return `${Math.round(seconds / 60)}min`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)}h`;
  return `${Math.round(seconds / 86400)}j`;
}

export const paceRatio = (usedPercent: number, elapsedPercent: number): number =>
  usedPercent >= 100 ? 999 : (100 - elapsedPercent) / (100 - usedPercent);

export function paceColour(ratio: number): string {
  if (ratio < 0.95) return "#3B755F";
  if (ratio < 1) return "#5a8a76";
  if (ratio < 1.05) return "var(--text-muted)";
  if (ratio < 1.1) return "var(--text)";
  if (ratio < 1.2) return "#d4b500";
  if (ratio < 1.3) return "#e08a2b";
  return "#d04545";
}

export function costCents(usd: number): string {
  const cents = usd * 100;
  if (cents === 0) return "- cts";
  if (cents < 0.005) return ".0 cts";
  if (cents < 10) return `${cents.toFixed(2)} cts`;
  return `${Math.round(cents)} cts`;
}

export function cleanErrorText(text: string): string {
  return text.replace(/\p{Extended_Pictographic}|\uFE0F/gu, "").replace(/\s+/g, " ").trim();
}
