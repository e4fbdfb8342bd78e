// The maker key probe and the page-wide identity counter: every sign-in, sign-out and key change
// moves the counter, so answers still in flight for the previous identity are dropped.
import { auditedShellFetch } from "$features/network-audit";
import { chatApiBase } from "./env";

export type KeyCheck = { ok: true } | { ok: false; code: KeyCheckCode; message: string };
export type KeyCheckCode =
  | "api_key_rejected"
  | "api_key_validation_rate_limited"
  | "api_key_validation_server_error"
  | "api_key_validation_unavailable";

export const KEY_CHECK_MESSAGES: Record<KeyCheckCode, string> = {
  api_key_rejected: "Clé API refusée. Vérifie la clé et réessaie.",
  api_key_validation_rate_limited: "Trop de tentatives. Patiente une minute puis réessaie.",
  api_key_validation_server_error: "Le serveur K.Elvra n’a pas pu vérifier la clé. Réessaie dans un moment.",
  api_key_validation_unavailable: "Impossible de joindre le serveur K.Elvra. Vérifie ta connexion et réessaie.",
};

export const KEY_PROBE_TIMEOUT_MS = 15_000;

type ModelsFetch = (input: string, init: RequestInit) => Promise<Response>;
let modelsFetch: ModelsFetch = (i, o) => auditedShellFetch(i, o);

/** Test seam: the fetch /ai/models goes through (the key probe, the catalogue, the privacy section). */
export function setModelsFetchForTests(next?: ModelsFetch): void {
  modelsFetch = next ?? ((i, o) => auditedShellFetch(i, o));
}

const modelsRequest = (key: string | null, signal?: AbortSignal): Promise<Response> =>
  modelsFetch(`${chatApiBase}/ai/models`, {
    method: "GET",
    headers: { ...(key ? { Authorization: `Bearer ${key}` } : {}), Accept: "application/json" },
    signal,
  });

/** The /ai/models answer for a key: the catalogue, the capabilities and the zero-retention state. */
export async function fetchModelsReply(key: string | null): Promise<{ status: number; body: any }> {
  const res = await modelsRequest(key);
  return { status: res.status, body: await res.json().catch(() => null) };
}

const fail = (code: KeyCheckCode): KeyCheck => ({ ok: false, code, message: KEY_CHECK_MESSAGES[code] });

/** Asks the maker server whether it serves this key; only the configured maker base is asked. */
export async function validateApiKey(key: string): Promise<KeyCheck> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The timer settles the probe even when the transport ignores the abort.
  const expired = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve(null);
    }, KEY_PROBE_TIMEOUT_MS);
  });
  try {
    const res = await Promise.race([
      modelsRequest(key, controller.signal).catch(() => null),
      expired,
    ]);
    if (!res) return fail("api_key_validation_unavailable");
    if (res.status >= 200 && res.status < 300) return { ok: true };
    if (res.status === 401 || res.status === 403) return fail("api_key_rejected");
    if (res.status === 429) return fail("api_key_validation_rate_limited");
    return fail("api_key_validation_server_error");
  } finally {
    clearTimeout(timer);
  }
}

let identity = 0;
const identityListeners = new Set<(version: number) => void>();

export const identityVersion = (): number => identity;

/** Marks an identity change (key set or cleared, sign-in, sign-out) and tells the listeners. */
export function bumpIdentityVersion(): number {
  identity += 1;
  for (const fn of identityListeners) fn(identity);
  return identity;
}

export function onIdentityChange(fn: (version: number) => void): () => void {
  identityListeners.add(fn);
  return () => identityListeners.delete(fn);
}

const staleListeners = new Set<() => void>();

/** What the server answers for the key changed (zero retention): the catalogue is fetched again. */
export function markCatalogueStale(): void {
  for (const fn of staleListeners) fn();
}

export function onCatalogueStale(fn: () => void): () => void {
  staleListeners.add(fn);
  return () => staleListeners.delete(fn);
}

let loginFailure: string | null = null;

/** Why the last maker-account sign-in failed, shown where it was asked (none once one succeeds). */
export const lastLoginFailure = (): string | null => loginFailure;

export function noteLoginFailure(text: string | null): void {
  loginFailure = text;
}
