// The user's initial request as the maker's fix log holds it, so a gate always shows the request
// in the user's words. Any defect of a page ends the look-up with its reason; nothing is retried.
import { ID8 } from "./gateRecord";

export const FIXLOG_PATH = "/telemetry/fixlog-e2b8f1";
export const FIXLOG_STATUSES = ["in_progress", "ready", "todo", "standby", "done"] as const;
const PAGE = 500;
const MAX_PAGES = 100;

type Fetch = (url: string, init: { headers: Record<string, string> }) => Promise<{ ok: boolean; status: number; text(): Promise<string> }>;

class Incomplete extends Error {}

const identityOf = (item: Record<string, unknown>): string | null => {
  const raw = typeof item.id8 === "string" ? item.id8 : typeof item.id === "string" ? item.id : null;
  if (raw === null) return null;
  const id = raw.slice(0, 8).toLowerCase();
  return ID8.test(id) ? id : null;
};

async function searchStatus(base: string, key: string, status: string, id8: string, fetcher: Fetch): Promise<Record<string, unknown> | null> {
  const ids = new Set<string>();
  let total: number | null = null;
  let seen = 0;
  const incomplete = (why: string) => new Incomplete(`lookup incomplet (${status} : ${why})`);
  for (let page = 0; page < MAX_PAGES; page++) {
    const url = `${base}${FIXLOG_PATH}?status=${encodeURIComponent(status)}&limit=${PAGE}&offset=${page * PAGE}`;
    let res: Awaited<ReturnType<Fetch>>;
    let body: string;
    try {
      res = await fetcher(url, { headers: { Authorization: `Bearer ${key}` } });
      if (!res.ok) throw new Incomplete(`fixlog HTTP ${res.status}`);
      body = await res.text();
    } catch (err) {
      if (err instanceof Incomplete) throw err;
      throw new Incomplete(`fixlog injoignable : ${err instanceof Error ? err.message : String(err)}`);
    }
    let data: unknown;
    try {
      data = JSON.parse(body);
    } catch {
      throw incomplete("JSON invalide");
    }
    if (!data || typeof data !== "object" || Array.isArray(data)) throw incomplete("réponse invalide");
    const { items, total: t } = data as { items?: unknown; total?: unknown };
    if (!Array.isArray(items) || typeof t !== "number" || !Number.isSafeInteger(t) || t < 0) throw incomplete("items ou total invalide");
    if (total !== null && t !== total) throw incomplete("total instable");
    total = t;
    if (items.length > PAGE || seen + items.length > total) throw incomplete("taille incohérente");
    if (!items.length && seen < total) throw incomplete("page vide prématurée");
    let found: Record<string, unknown> | null = null;
    for (const item of items) {
      if (!item || typeof item !== "object" || Array.isArray(item)) throw incomplete("entrée invalide");
      const id = identityOf(item as Record<string, unknown>);
      if (!id) throw incomplete("identité invalide");
      if (ids.has(id)) throw incomplete("page répétée ou identité dupliquée");
      ids.add(id);
      if (id === id8 && !found) found = item as Record<string, unknown>;
    }
    if (found) return found;
    seen += items.length;
    if (seen >= total) return null;
  }
  throw incomplete("plafond de pagination atteint");
}

/** The first status list holding the repair, with its entry; null when none does. */
async function firstListHolding(id8: string, key: string, base: string, fetcher: Fetch): Promise<{ status: string; item: Record<string, unknown> } | { error: string } | null> {
  const root = base.replace(/\/+$/, "");
  try {
    for (const status of FIXLOG_STATUSES) {
      const item = await searchStatus(root, key, status, id8, fetcher);
      if (item) return { status, item };
    }
  } catch (err) {
    if (err instanceof Incomplete) return { error: err.message };
    throw err;
  }
  return null;
}

const notFound = (id8: string) => ({ error: `ui-issue:${id8} introuvable dans le fixlog` });
const defaultFetch: Fetch = (url, init) => fetch(url, init);

/** `{request}` from the fix log's comment of the issue, or `{error}` with the reason. */
export async function authoritativeRequest(id8: string, key: string | null, base: string, fetcher: Fetch = defaultFetch): Promise<{ request: string } | { error: string }> {
  if (!ID8.test(id8)) return { error: "id8 invalide pour résoudre la demande initiale" };
  if (!key) return { error: "clé API absente : demande initiale autoritaire indisponible" };
  const found = await firstListHolding(id8, key, base, fetcher);
  if (!found) return notFound(id8);
  if ("error" in found) return found;
  const comment = found.item.comment;
  return typeof comment === "string" && comment.trim() ? { request: comment } : { error: "commentaire initial vide dans le fixlog" };
}

/** The fix log's status of a repair (the first status list holding it), or why it could not be read. */
export async function fixlogStatusOf(id8: string, key: string | null, base: string, fetcher: Fetch = defaultFetch): Promise<{ status: string } | { error: string }> {
  if (!ID8.test(id8)) return { error: "id8 invalide" };
  if (!key) return { error: "clé API absente" };
  const found = await firstListHolding(id8, key, base, fetcher);
  if (!found) return notFound(id8);
  return "error" in found ? found : { status: found.status };
}
