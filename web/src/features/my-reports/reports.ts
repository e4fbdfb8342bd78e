// The reports a user sent, as the maker's API lists them, and what changed since the last look.
export type ReportStatus = "todo" | "in_progress" | "standby" | "done";

export interface MyReport {
  br_number: number | null;
  id8: string;
  comment: string;
  status: ReportStatus;
  created_at: string;
  closed_at: string | null;
  fix_message: string | null;
}

export const STATUS_LABELS: Record<ReportStatus, string> = {
  todo: "Reçu",
  in_progress: "En cours",
  standby: "En attente",
  done: "Résolu",
};

export class TrackingNotEnabledError extends Error {
  constructor() {
    super("tracking_not_enabled");
    this.name = "TrackingNotEnabledError";
  }
}

/** The request could not be made (no network, connection dropped). */
export class ReportsOfflineError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.name = "ReportsOfflineError";
  }
}

const isStatus = (s: unknown): s is ReportStatus => typeof s === "string" && s in STATUS_LABELS;
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const strOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The items of a success body: objects with an allowed status and a non-empty id8. */
export function parseReports(body: unknown): { items: MyReport[]; count: number; total: number } {
  const b = (body && typeof body === "object" ? body : {}) as Record<string, unknown>;
  const raw = Array.isArray(b.items) ? b.items : [];
  const items: MyReport[] = [];
  for (const it of raw) {
    if (!it || typeof it !== "object") continue;
    const r = it as Record<string, unknown>;
    const id8 = str(r.id8).trim().toLowerCase().slice(0, 8);
    if (!id8 || !isStatus(r.status)) continue;
    items.push({
      br_number: typeof r.br_number === "number" && Number.isFinite(r.br_number) ? r.br_number : null,
      id8,
      comment: str(r.comment),
      status: r.status,
      created_at: str(r.created_at),
      closed_at: strOrNull(r.closed_at),
      fix_message: strOrNull(r.fix_message),
    });
  }
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : items.length);
  return { items, count: num(b.count), total: num(b.total) };
}

export const reportLabel = (r: Pick<MyReport, "br_number" | "id8">): string =>
  r.br_number !== null && r.br_number > 0 ? `BR_${String(Math.floor(r.br_number)).padStart(5, "0")}` : `#${r.id8}`;

const TWO = (n: number) => String(n).padStart(2, "0");
/** "<day>/<month> <hour>:<minute>" in Paris time; the raw text when it is no date. */
export function reportDate(iso: string): string {
  const d = new Date(iso);
  if (!iso || Number.isNaN(d.getTime())) return iso;
  const parts = new Intl.DateTimeFormat("fr-FR", {
    timeZone: "Europe/Paris",
    day: "2-digit",
    month: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).formatToParts(d);
  const get = (t: string) => Number(parts.find((p) => p.type === t)?.value ?? 0);
  return `${TWO(get("day"))}/${TWO(get("month"))} ${TWO(get("hour"))}:${TWO(get("minute"))}`;
}

export type Fetcher = (url: string, init: RequestInit) => Promise<Response>;

/** GET /telemetry/my-reports with the maker key; errors carry the texts the panel shows. */
export async function fetchMyReports(base: string, key: string, fetcher: Fetcher): Promise<MyReport[]> {
  const url = `${base.replace(/\/+$/, "")}/telemetry/my-reports?limit=100`;
  let res: Response;
  let text: string;
  try {
    res = await fetcher(url, { method: "GET", headers: { Authorization: `Bearer ${key}` } });
    text = await res.text();
  } catch (err) {
    throw new ReportsOfflineError(err);
  }
  if (res.status === 403 && text.includes("tracking_not_enabled")) throw new TrackingNotEnabledError();
  if (!res.ok) throw new Error(`GET /telemetry/my-reports : ${res.status} ${text}`);
  let body: unknown = null;
  try {
    body = JSON.parse(text);
  } catch {
    body = null;
  }
  return parseReports(body).items;
}

export interface ReportsDiff {
  seen: Record<string, ReportStatus>;
  newlyResolved: MyReport[];
  unseen: string[];
  unseenChanged: boolean;
}

/** Newly resolved: now done, before not done (none on a first run, when `previous` is null). */
export function diffReports(previous: Record<string, string> | null, items: MyReport[], unseenBefore: string[]): ReportsDiff {
  const seen: Record<string, ReportStatus> = {};
  for (const r of items) seen[r.id8] = r.status;
  const newlyResolved = previous === null ? [] : items.filter((r) => r.status === "done" && previous[r.id8] !== "done");
  const stillDone = unseenBefore.filter((id) => seen[id] === "done");
  const unseen = [...new Set([...stillDone, ...newlyResolved.map((r) => r.id8)])];
  const unseenChanged = unseen.length !== unseenBefore.length || unseen.some((id, i) => id !== unseenBefore[i]);
  return { seen, newlyResolved, unseen, unseenChanged };
}
