// The user's aggregated scope statistics from the maker API, once per page: the batches left in
// page storage are sent again first, then the statistics are read into the observatory. The key
// goes only to the configured maker base.
import { timingObservatoryStore } from "./observatory.svelte";

export const PENDING_USER_BATCH_PREFIX = "timing-scope-user:pending:";
export const TIMING_SCOPES_PATH = "/telemetry/timing-scopes";

export interface UserStatsPorts {
  /** The maker API base, without a trailing slash. */
  apiBase: () => string;
  apiKey: () => string | null | undefined | Promise<string | null | undefined>;
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
  storage?: Storage | null;
}

const REFUSED = new Set([400, 413, 422]);
const ok = (status: number) => status >= 200 && status <= 299;

function pendingKeys(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && key.startsWith(PENDING_USER_BATCH_PREFIX)) keys.push(key);
  }
  return keys;
}

function validBatch(raw: string | null): { batch_id: string } | null {
  if (raw === null) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
    const b = parsed as { batch_id?: unknown; deltas?: unknown };
    return typeof b.batch_id === "string" && Array.isArray(b.deltas) ? (parsed as { batch_id: string }) : null;
  } catch {
    return null;
  }
}

async function resendPending(url: string, key: string | null, storage: Storage, doFetch: NonNullable<UserStatsPorts["fetch"]>): Promise<void> {
  for (const storageKey of pendingKeys(storage)) {
    const raw = storage.getItem(storageKey);
    const batch = validBatch(raw);
    if (!batch) {
      storage.removeItem(storageKey);
      continue;
    }
    if (!key) return;
    let status: number;
    try {
      status = (await doFetch(url, { method: "POST", headers: { "Content-Type": "application/json", Authorization: `Bearer ${key}` }, body: raw! })).status;
    } catch {
      return;
    }
    if (REFUSED.has(status)) {
      storage.removeItem(storageKey);
      console.warn(`[timing-scope] lot ${batch.batch_id} refusé (${status}), retiré`);
    } else if (ok(status)) storage.removeItem(storageKey);
    else return;
  }
}

interface Row {
  scope: string;
  buckets: number[];
  sum_wall_ms: number;
  wall_count: number;
  sum_cpu_ms: number;
  cpu_count: number;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

async function readRows(url: string, key: string | null, doFetch: NonNullable<UserStatsPorts["fetch"]>): Promise<Row[]> {
  if (!key) throw new Error("no key");
  const res = await doFetch(url, { method: "GET", headers: { Authorization: `Bearer ${key}` } });
  if (!ok(res.status)) throw new Error(`status ${res.status}`);
  const body: unknown = await res.json();
  const rows = body && typeof body === "object" && Array.isArray((body as { rows?: unknown }).rows) ? ((body as { rows: unknown[] }).rows) : [];
  return rows
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object" && typeof (r as { scope?: unknown }).scope === "string")
    .map((r) => ({
      scope: r.scope as string,
      buckets: Array.isArray(r.buckets) ? r.buckets.map(num) : [],
      sum_wall_ms: num(r.sum_wall_ms),
      wall_count: num(r.wall_count),
      sum_cpu_ms: num(r.sum_cpu_ms),
      cpu_count: num(r.cpu_count),
    }));
}

let started: Promise<void> | null = null;

/** Runs once per page (later calls share the first run); never rejects. */
export function loadUserTimingStats(ports: UserStatsPorts): Promise<void> {
  return (started ??= run(ports));
}

async function run(ports: UserStatsPorts): Promise<void> {
  const doFetch = ports.fetch ?? ((url: string, init: RequestInit) => globalThis.fetch(url, init));
  let storage: Storage | null = null;
  try {
    storage = ports.storage !== undefined ? ports.storage : (globalThis.localStorage ?? null);
  } catch {
    storage = null;
  }
  let url: string;
  let key: string | null;
  try {
    url = ports.apiBase().replace(/\/+$/, "") + TIMING_SCOPES_PATH;
    key = (await ports.apiKey()) ?? null;
  } catch {
    timingObservatoryStore.userStatsLoaded = false;
    return;
  }
  try {
    if (storage) await resendPending(url, key, storage, doFetch);
  } catch {
    /* what is left stays for the next page */
  }
  const s = timingObservatoryStore;
  try {
    const rows = await readRows(url, key, doFetch);
    const pick = <K extends keyof Row>(field: K) => Object.fromEntries(rows.map((r) => [r.scope, r[field]])) as Record<string, Row[K]>;
    s.userBucketsByScope = pick("buckets");
    s.userSumWallMsByScope = pick("sum_wall_ms");
    s.userWallCountByScope = pick("wall_count");
    s.userSumCpuMsByScope = pick("sum_cpu_ms");
    s.userCpuCountByScope = pick("cpu_count");
    s.userStatsLoaded = true;
  } catch {
    s.userStatsLoaded = false;
  }
}

/** Test seam: the next call loads again. */
export function resetUserTimingStatsForTests(): void {
  started = null;
}
