// The dictation balance the maker's server keeps per account: read with a short deadline, shown as
// a detail text and in the microphone's tooltip, read again after each dictation.
import { get } from "svelte/store";
import { recordPageParkEvent } from "$lib/diagnostics";
import { isPerfToggleOn } from "$lib/tuning";
import { accountDisplayStore, bearerAllowed, chatApiBase, getApiKey, identityVersion, type AccountDictationStatus } from "$features/chat";

export const QUOTA_PATH = "/ai/transcribe/quota";
export const QUOTA_TIMEOUT_MS = 2500;
export const QUOTA_REFRESH_REQUEST = "dictation-quota:refresh-request";

export interface QuotaReply {
  unlimited?: boolean;
  remaining_seconds?: number | null;
  window_resets_at?: string;
}
export type QuotaStatus = "available" | "absent" | "unavailable";
export interface QuotaResult {
  status: QuotaStatus;
  quota: QuotaReply | null;
}
export interface QuotaBalance {
  status: AccountDictationStatus;
  detail: string;
}

/** "45 s", "3 min", "3 min 20 s". */
export function formatQuotaDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  const rest = s % 60;
  return rest ? `${Math.floor(s / 60)} min ${rest} s` : `${Math.floor(s / 60)} min`;
}

export function quotaBalanceText(reply: QuotaReply): string {
  if (reply.unlimited === true) return "dictée illimitée";
  const parts: string[] = [];
  const left = reply.remaining_seconds;
  if (typeof left === "number" && Number.isFinite(left) && left >= 0) parts.push(`dictée ${formatQuotaDuration(left)}`);
  const at = typeof reply.window_resets_at === "string" ? new Date(reply.window_resets_at) : null;
  if (at && !Number.isNaN(at.getTime())) {
    const two = (n: number) => String(n).padStart(2, "0");
    parts.push(`reset ${two(at.getUTCDate())}/${two(at.getUTCMonth() + 1)}`);
  }
  return parts.join(" · ");
}

export function quotaDetailText(result: QuotaResult): string {
  if (result.status === "unavailable") return "Quota de dictée indisponible";
  if (result.status === "absent" || !result.quota) return "Quota de dictée non communiqué";
  return quotaBalanceText(result.quota) || "Quota de dictée disponible";
}

function statusOf(reply: unknown): QuotaResult {
  if (!reply || typeof reply !== "object" || Array.isArray(reply)) return { status: "absent", quota: null };
  const q = reply as QuotaReply;
  const left = q.remaining_seconds;
  const available = q.unlimited === true || left === null || (left !== undefined && Number.isFinite(Number(left)));
  return { status: available ? "available" : "absent", quota: q };
}

export interface QuotaFetchOptions {
  base?: string;
  fetch?: typeof fetch;
  timeoutMs?: number;
}

/** Never throws: a failure, a non-success status or the deadline give "unavailable". */
export async function fetchDictationQuota(key: string, options: QuotaFetchOptions = {}): Promise<QuotaResult> {
  const url = `${(options.base ?? chatApiBase).replace(/\/+$/, "")}${QUOTA_PATH}`;
  if (!bearerAllowed(url)) return { status: "unavailable", quota: null };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? QUOTA_TIMEOUT_MS);
  try {
    const res = await (options.fetch ?? fetch)(url, {
      method: "GET",
      headers: { Authorization: `Bearer ${key}`, "X-API-Key": key },
      signal: controller.signal,
    });
    if (!res.ok) return { status: "unavailable", quota: null };
    let body: unknown;
    try {
      body = await res.json();
    } catch {
      return { status: "absent", quota: null };
    }
    return statusOf(body);
  } catch {
    return { status: "unavailable", quota: null };
  } finally {
    clearTimeout(timer);
  }
}

/** The balance as the account display holds it. */
export function dictationQuotaBalance(): QuotaBalance {
  const shown = get(accountDisplayStore);
  return { status: shown.dictationStatus, detail: shown.dictationDetail };
}

/** "Démarrer la dictée vocale — raccourci …", with the balance when one is known. */
export function micTooltip(chord: string, balance: QuotaBalance = dictationQuotaBalance()): string {
  const base = `Démarrer la dictée vocale — raccourci ${chord}`;
  if (balance.status !== "available" || !balance.detail.startsWith("dictée ")) return base;
  const rest = balance.detail.slice("dictée ".length).replace(/^illimitée/, "illimité");
  return `${base} — solde ${rest}`;
}

export type QuotaRefreshOutcome = "no-key" | "knob-off" | "stale-identity" | "unavailable" | "stored";

export interface QuotaRefreshPorts {
  key?: () => string | null;
  keyVersion?: () => number;
  toggleOn?: () => boolean;
  fetch?: (key: string) => Promise<QuotaResult>;
  report?: (code: string, message: string) => void;
}

// Every key change, sign-in or sign-out bumps the identity version.
let keyVersionReader: () => number = identityVersion;
let reportReader: (code: string, message: string) => void = (code, message) => console.warn(`[${code}] ${message}`);

/** The chat's key version (bumped on every key change) and the telemetry sink, wired at boot. */
export function configureDictationQuota(ports: { keyVersion?: () => number; report?: (code: string, message: string) => void }): void {
  if (ports.keyVersion) keyVersionReader = ports.keyVersion;
  if (ports.report) reportReader = ports.report;
}

/** After a dictation: fetch again and store, unless the key changed meanwhile or the server failed. */
export async function refreshDictationQuota(ports: QuotaRefreshPorts = {}): Promise<QuotaRefreshOutcome> {
  const readKey = ports.key ?? getApiKey;
  const readVersion = ports.keyVersion ?? keyVersionReader;
  const report = ports.report ?? reportReader;
  const key = readKey();
  if (!key) return "no-key";
  if (!(ports.toggleOn ?? (() => isPerfToggleOn("perf_dictation_quota_refresh")))()) return "knob-off";
  const version = readVersion();
  try {
    const result = await (ports.fetch ?? ((k: string) => fetchDictationQuota(k)))(key);
    if (readKey() !== key || readVersion() !== version) return "stale-identity";
    if (result.status === "unavailable") {
      report("dictation_quota_refresh", "quota de dictée indisponible après dictée");
      return "unavailable";
    }
    accountDisplayStore.setDictationBalance(result.status, quotaDetailText(result));
    return "stored";
  } catch (err) {
    report("dictation_quota_refresh", err instanceof Error ? err.message : String(err));
    return "unavailable";
  }
}

/** The account display's load: "loading" while the balance is asked, then the server's answer. */
export async function loadDictationBalance(ports: Pick<QuotaRefreshPorts, "key" | "keyVersion" | "fetch"> = {}): Promise<void> {
  const readKey = ports.key ?? getApiKey;
  const readVersion = ports.keyVersion ?? keyVersionReader;
  const key = readKey();
  if (!key) return;
  const version = readVersion();
  accountDisplayStore.setDictationBalance("loading", "");
  const result = await (ports.fetch ?? ((k: string) => fetchDictationQuota(k)))(key).catch((): QuotaResult => ({ status: "unavailable", quota: null }));
  if (readKey() !== key || readVersion() !== version) return;
  accountDisplayStore.setDictationBalance(result.status, quotaDetailText(result));
}

type Emit = (event: string, target: string, payload?: unknown) => Promise<void>;

/** The popup asks the main window for the refresh; a lost request is parked. */
export async function requestQuotaRefreshFromMain(emitTo: Emit): Promise<void> {
  try {
    await emitTo(QUOTA_REFRESH_REQUEST, "main", {});
  } catch (err) {
    recordPageParkEvent("dictation_quota_refresh_lost", { reason: String(err instanceof Error ? err.message : err).slice(0, 200) });
  }
}

// The page has no command to reach another window: the request crosses the origin's windows on a
// broadcast channel, addressed to its target.
const WINDOW_CHANNEL = "zentrova:window-events";

/** Delivers an event to the window `target` of this origin; fails where there is no channel. */
export const broadcastToWindow: Emit = async (event, target, payload) => {
  if (typeof BroadcastChannel !== "function") throw new Error("canal entre fenêtres indisponible");
  const channel = new BroadcastChannel(WINDOW_CHANNEL);
  try {
    channel.postMessage({ event, target, payload: payload ?? null });
  } finally {
    channel.close();
  }
};

function listenBroadcast(label: string, event: string, cb: () => void): () => void {
  if (typeof BroadcastChannel !== "function") return () => {};
  const channel = new BroadcastChannel(WINDOW_CHANNEL);
  channel.onmessage = (m: MessageEvent) => {
    const data = m.data as { event?: unknown; target?: unknown } | null;
    if (data?.event === event && data.target === label) cb();
  };
  return () => channel.close();
}

type Listen = (event: string, cb: () => void) => Promise<() => void>;

/** The main window serves the popup's requests from start. */
export async function listenQuotaRefreshRequests(listen: Listen): Promise<() => void> {
  const offChannel = listenBroadcast("main", QUOTA_REFRESH_REQUEST, () => void refreshDictationQuota());
  try {
    const off = await listen(QUOTA_REFRESH_REQUEST, () => void refreshDictationQuota());
    return () => (off(), offChannel());
  } catch (err) {
    reportReader("dictation_quota_refresh", `ecoute absente: ${err instanceof Error ? err.message : String(err)}`);
    return offChannel;
  }
}
