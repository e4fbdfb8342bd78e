// UI-issue reports that could not leave yet: each is kept in local storage under its idempotency
// key and retried at the next start, three failed sends at most.

export const DRAFT_PREFIX = "ui-issue:pending:";
export const RETRY_DELAYS_MS = [5_000, 20_000, 60_000] as const;
export const MAX_ATTEMPTS = 3;
export const DRAFT_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;
/** Refusals that no retry will change: the draft goes at once. */
export const DROPPING_STATUSES = new Set([400, 401, 413, 422]);
export const NO_KEY_TEXT = "Clé API K.Elvra absente — configurer via le bouton clé";
export const ABANDONED_TEXT = "ui-issue-queue: 3 tentatives échouées";

export interface PendingDraft {
  idempotencyKey: string;
  payload: Record<string, unknown>;
  createdAt: number;
  attempts: number;
}

export interface QueueEnv {
  storage: Storage;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  apiBase: () => string;
  apiKey: () => Promise<string | null | undefined> | string | null | undefined;
  now: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
}

/** A version-4 UUID; without a secure source, one made of random 16-bit groups in that layout. */
export function newIdempotencyKey(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const g = () => Math.floor(Math.random() * 0x10000).toString(16).padStart(4, "0");
  const version = (0x4000 | (Math.floor(Math.random() * 0x10000) & 0x0fff)).toString(16);
  const variant = (0x8000 | (Math.floor(Math.random() * 0x10000) & 0x3fff)).toString(16);
  return `${g()}${g()}-${g()}-${version}-${variant}-${g()}${g()}${g()}`;
}

export function readDraft(storage: Storage, key: string): PendingDraft | null {
  let raw: string | null;
  try {
    raw = storage.getItem(DRAFT_PREFIX + key);
  } catch {
    return null;
  }
  if (raw === null) return null;
  try {
    const d = JSON.parse(raw) as Partial<PendingDraft>;
    if (typeof d.idempotencyKey === "string" && d.idempotencyKey && d.payload && typeof d.payload === "object")
      return {
        idempotencyKey: d.idempotencyKey,
        payload: d.payload as Record<string, unknown>,
        createdAt: typeof d.createdAt === "number" ? d.createdAt : 0,
        attempts: typeof d.attempts === "number" ? d.attempts : 0,
      };
  } catch {
    /* unreadable: removed below */
  }
  deleteDraft(storage, key);
  return null;
}

/** False when storage refused it (a full quota): the report then goes once, without a copy. */
export function saveDraft(storage: Storage, draft: PendingDraft): boolean {
  try {
    storage.setItem(DRAFT_PREFIX + draft.idempotencyKey, JSON.stringify(draft));
    return true;
  } catch (err) {
    console.warn("[ui-issue-queue] saveDraft failed (quota?):", err);
    return false;
  }
}

export function deleteDraft(storage: Storage, key: string): void {
  try {
    storage.removeItem(DRAFT_PREFIX + key);
  } catch {
    /* nothing kept to remove */
  }
}

export function pendingDraftKeys(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k?.startsWith(DRAFT_PREFIX)) keys.push(k.slice(DRAFT_PREFIX.length));
  }
  return keys;
}

/**
 * Posts one draft. A 2xx or a permanent refusal deletes it; any other failure keeps it with one
 * more attempt. Throws with the text the user's error names.
 */
export async function postDraft(env: QueueEnv, draft: PendingDraft): Promise<void> {
  const key = await env.apiKey();
  if (!key) throw new Error(NO_KEY_TEXT);
  const keepForRetry = () => saveDraft(env.storage, { ...draft, attempts: draft.attempts + 1 });
  let res: Response;
  try {
    res = await env.fetch(`${env.apiBase()}/telemetry/ui-issues`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "Idempotency-Key": draft.idempotencyKey, Authorization: `Bearer ${key}` },
      body: JSON.stringify(draft.payload),
    });
  } catch (err) {
    keepForRetry();
    throw err instanceof Error ? err : new Error(String(err));
  }
  if (res.ok) {
    deleteDraft(env.storage, draft.idempotencyKey);
    return;
  }
  const text = await res.text().catch(() => "");
  if (DROPPING_STATUSES.has(res.status)) deleteDraft(env.storage, draft.idempotencyKey);
  else keepForRetry();
  throw new Error(`POST /telemetry/ui-issues : ${res.status} ${text}`);
}

export type AbandonHandler = (draft: PendingDraft, error: Error) => void;

/**
 * At start: drops drafts older than seven days, abandons those that failed three times and
 * schedules the others by their failures so far. Returns how many were scheduled.
 */
export function startIssueQueue(env: QueueEnv, submit: (draft: PendingDraft) => Promise<void>, onAbandon: AbandonHandler): number {
  let scheduled = 0;
  const schedule = (key: string) => {
    const draft = readDraft(env.storage, key);
    if (!draft) return false;
    if (draft.attempts >= MAX_ATTEMPTS) {
      deleteDraft(env.storage, key);
      onAbandon(draft, new Error(ABANDONED_TEXT));
      return false;
    }
    env.setTimer(() => void run(key), RETRY_DELAYS_MS[draft.attempts] ?? RETRY_DELAYS_MS[0]);
    return true;
  };
  const run = async (key: string) => {
    const draft = readDraft(env.storage, key);
    if (!draft) return;
    try {
      await submit(draft);
    } catch (err) {
      console.warn("[ui-issue-queue] retry failed:", err);
      schedule(key);
    }
  };
  for (const key of pendingDraftKeys(env.storage)) {
    const draft = readDraft(env.storage, key);
    if (!draft) continue;
    if (env.now() - draft.createdAt > DRAFT_MAX_AGE_MS) {
      deleteDraft(env.storage, key);
      continue;
    }
    if (schedule(key)) scheduled++;
  }
  return scheduled;
}

/** The log line of an abandoned draft. */
export function abandonedMessage(draft: PendingDraft, error: Error): string {
  return "Draft " + draft.idempotencyKey + " abandonné après " + draft.attempts + " tentatives: " + error.message;
}
