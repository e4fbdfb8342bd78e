// The maker server's payload dumps of one conversation: listing, one file, the latest one. Only the
// configured maker base is asked, with the maker key.
import { chatApiBase, getApiKey } from "$features/chat";

/** The deployment's suffix of the dump routes. */
export const DUMP_ROUTE_SUFFIX: string = (import.meta.env?.VITE_ZENTROVA_DUMP_SUFFIX as string | undefined) ?? "c5e7a2";

export type DumpReason = "unauthorized" | "forbidden" | "disabled" | "not_found" | "transport";

export class DumpServiceError extends Error {
  constructor(
    readonly status: number,
    readonly reason: DumpReason,
    message: string,
  ) {
    super(message);
    this.name = "DumpServiceError";
  }
}

export interface DumpListEntry {
  filename: string;
  date_dir?: string;
}

export type DumpRecord = Record<string, any>;

export interface LatestDump {
  path: string;
  filename: string;
  dateDir: string;
  payload: DumpRecord;
}

export interface DumpClientOptions {
  base?: string;
  key?: string | null;
  fetch?: typeof fetch;
}

const route = (tail: string) => `/admin-${DUMP_ROUTE_SUFFIX}/dump/${tail}`;

async function getJson(path: string, opts: DumpClientOptions): Promise<any> {
  const key = opts.key === undefined ? getApiKey() : opts.key;
  if (!key) throw new DumpServiceError(401, "unauthorized", "Clé API K.Elvra absente");
  const base = (opts.base ?? chatApiBase).replace(/\/+$/, "");
  let response: Response;
  try {
    response = await (opts.fetch ?? fetch)(base + path, { headers: { Authorization: `Bearer ${key}` } });
  } catch (err) {
    throw new DumpServiceError(0, "transport", `Échec réseau : ${err instanceof Error ? err.message : String(err)}`);
  }
  if (response.status === 401) throw new DumpServiceError(401, "unauthorized", "Authentification refusée");
  if (response.status === 403) throw new DumpServiceError(403, "forbidden", "Réservé aux is_internal_dev");
  if (response.status === 503) throw new DumpServiceError(503, "disabled", "Backend ne dump pas (KELVRA_DUMP_LLM_PAYLOAD=1 + ENVIRONMENT=local requis)");
  if (response.status === 404) throw new DumpServiceError(404, "not_found", "Dump introuvable");
  if (!response.ok) {
    const body = await response.text().catch(() => "");
    throw new DumpServiceError(response.status, "transport", `HTTP ${response.status} : ${body.slice(0, 200)}`);
  }
  try {
    return await response.json();
  } catch (err) {
    throw new DumpServiceError(response.status, "transport", `Échec réseau : ${err instanceof Error ? err.message : String(err)}`);
  }
}

export async function listDumps(convId: string, opts: DumpClientOptions = {}): Promise<DumpListEntry[]> {
  const body = await getJson(route(`by-conv/${encodeURIComponent(convId)}`), opts);
  const dumps = Array.isArray(body?.dumps) ? body.dumps : [];
  return dumps.filter((d: unknown): d is DumpListEntry => !!d && typeof (d as DumpListEntry).filename === "string");
}

export async function readDump(filename: string, opts: DumpClientOptions = {}): Promise<DumpRecord> {
  const body = await getJson(route(`file/${encodeURIComponent(filename)}`), opts);
  return body && typeof body === "object" ? body : {};
}

/** The dump whose file name sorts last, or null when the conversation has none. */
export async function latestDump(convId: string, opts: DumpClientOptions = {}): Promise<LatestDump | null> {
  const list = await listDumps(convId, opts);
  if (list.length === 0) return null;
  const last = [...list].sort((a, b) => (a.filename < b.filename ? 1 : a.filename > b.filename ? -1 : 0))[0]!;
  const payload = await readDump(last.filename, opts);
  const dateDir = String(last.date_dir ?? "");
  return { path: `${dateDir}/${last.filename}`, filename: last.filename, dateDir, payload };
}
