// The user's sent reports, kept in page storage between runs: one refresh at start, a toast and a
// badge for each report resolved since the last look, and off while the maker has no tracking.
import {
  diffReports,
  fetchMyReports,
  reportLabel,
  ReportsOfflineError,
  TrackingNotEnabledError,
  type Fetcher,
  type MyReport,
  type ReportStatus,
} from "./reports";

export const REPORTS_ENABLED_KEY = "zentrova.myReports.enabled";
export const REPORTS_ITEMS_KEY = "zentrova.myReports.items";
export const REPORTS_SEEN_KEY = "zentrova.myReports.seen";
export const REPORTS_UNSEEN_KEY = "zentrova.myReports.unseenResolved";
export const REPORT_TOAST_MS = 8000;

export interface ReportToast {
  id: string;
  label: string;
}

export interface ReportsPorts {
  apiBase: () => string;
  apiKey: () => string | null | undefined | Promise<string | null | undefined>;
  fetch: Fetcher;
  now: () => number;
  reportError: (key: string, message: string, stack: string | null) => void;
}

function read(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
function write(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    /* a full storage keeps the previous value */
  }
}
function readJson<T>(key: string, accept: (v: unknown) => v is T): T | null {
  const raw = read(key);
  if (raw === null) return null;
  try {
    const v: unknown = JSON.parse(raw);
    return accept(v) ? v : null;
  } catch {
    return null;
  }
}
const isObject = (v: unknown): v is Record<string, string> => !!v && typeof v === "object" && !Array.isArray(v);
const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");
const isArray = (v: unknown): v is MyReport[] => Array.isArray(v);

export class MyReportsStore {
  enabled = $state(read(REPORTS_ENABLED_KEY) === "1");
  items = $state.raw<MyReport[]>(readJson(REPORTS_ITEMS_KEY, isArray) ?? []);
  loading = $state(false);
  error = $state("");
  offline = $state(false);
  toasts = $state.raw<ReportToast[]>([]);
  unseenResolved = $state.raw<ReadonlySet<string>>(new Set(readJson(REPORTS_UNSEEN_KEY, isStringArray) ?? []));
  started = false;
  readonly #timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly ports: ReportsPorts) {}

  get badgeCount(): number {
    return this.unseenResolved.size;
  }

  init(): void {
    if (this.started) return;
    this.started = true;
    void this.refresh();
  }

  async refresh(): Promise<void> {
    if (this.loading) return;
    const key = (await this.ports.apiKey())?.trim();
    if (!key || this.loading) return;
    this.loading = true;
    try {
      const items = await fetchMyReports(this.ports.apiBase(), key, this.ports.fetch);
      this.enabled = true;
      write(REPORTS_ENABLED_KEY, "1");
      this.offline = false;
      this.error = "";
      this.items = items;
      write(REPORTS_ITEMS_KEY, JSON.stringify(items));
      this.#applyDiff(items);
    } catch (err) {
      if (err instanceof TrackingNotEnabledError) {
        this.enabled = false;
        write(REPORTS_ENABLED_KEY, "0");
        this.items = [];
        write(REPORTS_ITEMS_KEY, "[]");
      } else if (err instanceof ReportsOfflineError) {
        this.offline = true;
      } else {
        const e = err instanceof Error ? err : new Error(String(err));
        this.error = e.message;
        this.ports.reportError("my_reports.fetch", e.message, e.stack ?? null);
      }
    } finally {
      this.loading = false;
    }
  }

  #applyDiff(items: MyReport[]): void {
    const previous = readJson(REPORTS_SEEN_KEY, isObject);
    const diff = diffReports(previous, items, [...this.unseenResolved]);
    write(REPORTS_SEEN_KEY, JSON.stringify(diff.seen satisfies Record<string, ReportStatus>));
    if (diff.unseenChanged) {
      this.unseenResolved = new Set(diff.unseen);
      write(REPORTS_UNSEEN_KEY, JSON.stringify(diff.unseen));
    }
    for (const report of diff.newlyResolved) this.#toast(report);
  }

  #toast(report: MyReport): void {
    const toast = { id: `${report.id8}-${this.ports.now()}`, label: reportLabel(report) };
    this.toasts = [...this.toasts, toast];
    this.#timers.set(
      toast.id,
      setTimeout(() => this.dismissToast(toast.id), REPORT_TOAST_MS),
    );
  }

  dismissToast(id: string): void {
    clearTimeout(this.#timers.get(id));
    this.#timers.delete(id);
    this.toasts = this.toasts.filter((t) => t.id !== id);
  }

  acknowledgeAll(): void {
    if (this.unseenResolved.size === 0) return;
    this.unseenResolved = new Set();
    write(REPORTS_UNSEEN_KEY, "[]");
  }

  dispose(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
  }
}

/** Newest first by creation date. */
export const newestFirst = (items: readonly MyReport[]): MyReport[] =>
  [...items].sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));
