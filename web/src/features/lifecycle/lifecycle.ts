// The page's share of the lifecycle state: its boot checkpoints added to the current boot, a
// copy of them, one lifecycle report per page start, and the report of a previous boot that
// ended without a clean shutdown.
import { currentLabel, invoke } from "$lib/bridge";
import { sanitizeReport } from "$lib/diagnostics";
import { chatApiBase, DESKTOP_VERSION } from "$features/chat";
import { reportPageError } from "$features/agent-guards";
import { errorReportOptIn } from "$features/my-reports";

export const LIFECYCLE_REPORT_PATH = "/telemetry/lifecycle";
export const LIFECYCLE_CHECKPOINTS_MAX = 500;
export const INTERRUPTED_BOOT_CHECKPOINT = "lifecycle.previous_boot_interrupted";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface BootSummary {
  install_id: string | null;
  first_install_at: unknown;
  boot_id: string | null;
  previous_app_version: string | null;
  last_event_before_shutdown: string | null;
  boot_started_unix_ms: number | null;
}

export interface PageCheckpoint {
  event: string;
  ts_unix_ms: number;
  delay_ms_since_boot: number | null;
}

export interface OsInfo {
  os: string | null;
  os_version: string | null;
  arch: string | null;
}

export interface LifecyclePorts {
  invoke: Invoke;
  fetch: (url: string, init: RequestInit) => Promise<unknown>;
  now: () => number;
  apiBase: () => string;
  userAgent: () => string;
  /** The window's label: a previous boot is reported by the window "main" alone. */
  label: () => string;
  /** The privacy filter every report body passes through before it leaves the page. */
  sanitize: (report: Record<string, unknown>) => Record<string, unknown>;
  osInfo: () => Promise<OsInfo>;
  /** The error reporter; it sends only after the user's consent. */
  reportManualError: (checkpoint: string, message: string) => void;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

function readSummary(raw: unknown): BootSummary {
  const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return {
    install_id: text(r.install_id),
    first_install_at: r.first_install_at ?? null,
    boot_id: text(r.boot_id),
    previous_app_version: text(r.previous_app_version),
    last_event_before_shutdown: text(r.last_event_before_shutdown),
    boot_started_unix_ms: typeof r.boot_started_unix_ms === "number" && Number.isFinite(r.boot_started_unix_ms) ? r.boot_started_unix_ms : null,
  };
}

/** The version that follows "AppleWebKit/" in a user-agent string. */
export function webkitVersionOf(userAgent: string): string | null {
  return /AppleWebKit\/([0-9][0-9A-Za-z.+]*)/.exec(userAgent)?.[1] ?? null;
}

/** The platform as the user-agent string tells it, when the back end cannot. */
export function osFromUserAgent(userAgent: string, platform = ""): OsInfo {
  const mac = /Mac OS X ([0-9_.]+)/.exec(userAgent);
  const win = /Windows NT ([0-9.]+)/.exec(userAgent);
  return {
    os: mac ? "macOS" : win ? "Windows" : platform || null,
    os_version: (mac?.[1] ?? win?.[1])?.replace(/_/g, ".") ?? null,
    arch: /arm64|aarch64|Apple Silicon/.test(userAgent) ? "arm64" : "x86_64",
  };
}

/** Keeps the last 500 checkpoints and counts the others, as the report sanitizer does. */
export function capCheckpoints(report: Record<string, unknown>): Record<string, unknown> {
  const list = report.checkpoints;
  if (!Array.isArray(list) || list.length <= LIFECYCLE_CHECKPOINTS_MAX) return report;
  const out: Record<string, unknown> = { ...report, checkpoints: list.slice(-LIFECYCLE_CHECKPOINTS_MAX) };
  if (!("checkpoints_truncated" in report)) out.checkpoints_truncated = list.length - LIFECYCLE_CHECKPOINTS_MAX;
  return out;
}

function pageOsInfo(send: Invoke): () => Promise<OsInfo> {
  let cached: Promise<OsInfo> | null = null;
  return () =>
    (cached ??= send("telemetry_os_info").then(
      (raw) => {
        const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
        return { os: text(r.os), os_version: text(r.os_version), arch: text(r.arch) };
      },
      () => osFromUserAgent(globalThis.navigator?.userAgent ?? "", globalThis.navigator?.platform ?? ""),
    ));
}

/** The page's environment lookup, cached for its life (the UI-issue report reads it too). */
export const pageOsInfoOnce = pageOsInfo(invoke);

const defaultPorts = (): LifecyclePorts => ({
  invoke,
  fetch: (url, init) => globalThis.fetch(url, init),
  now: () => Date.now(),
  apiBase: () => chatApiBase,
  userAgent: () => globalThis.navigator?.userAgent ?? "",
  label: currentLabel,
  sanitize: (report) => sanitizeReport(report),
  osInfo: pageOsInfoOnce,
  reportManualError: (checkpoint, message) => {
    if (errorReportOptIn() === "true") reportPageError(checkpoint, message, null);
  },
});

export interface PageLifecycle {
  /** Asks the boot summary without waiting, then reaches "bundle_loaded". */
  init(): Promise<void>;
  checkpoint(event: string): void;
  /** Posts this page's one lifecycle report, once the summary is known. */
  report(): Promise<boolean>;
  /** Reports once, from the window "main", that the previous boot ended without a clean shutdown. */
  reportInterruptedBoot(): Promise<boolean>;
  summary(): BootSummary | null;
  checkpoints(): PageCheckpoint[];
}

export function createPageLifecycle(overrides: Partial<LifecyclePorts> = {}): PageLifecycle {
  const ports = { ...defaultPorts(), ...overrides };
  if (overrides.invoke && !overrides.osInfo) ports.osInfo = pageOsInfo(overrides.invoke);
  let summary: BootSummary | null = null;
  let webkitVersion: string | null = null;
  let initDone: Promise<void> | null = null;
  let reported = false;
  let interruptedReported = false;
  const list: PageCheckpoint[] = [];

  const checkpoint = (event: string) => {
    const ts = ports.now();
    const started = summary?.boot_started_unix_ms ?? null;
    list.push({ event, ts_unix_ms: ts, delay_ms_since_boot: started === null ? null : ts - started });
    try {
      void ports.invoke("lifecycle_register_checkpoint", { event, tsUnixMs: ts }).catch(() => {});
    } catch {
      /* the page's copy is kept anyway */
    }
  };

  // A report asked before the summary arrived waits for it rather than being lost.
  const settled = async () => {
    try {
      await initDone;
    } catch {
      /* init never rejects */
    }
    return summary;
  };

  return {
    init() {
      initDone ??= (async () => {
        try {
          summary = readSummary(await ports.invoke("lifecycle_init"));
        } catch (err) {
          console.warn("[lifecycle] init failed:", err);
          return;
        }
        webkitVersion = webkitVersionOf(ports.userAgent());
        checkpoint("bundle_loaded");
      })();
      return initDone;
    },
    checkpoint,
    async report() {
      if (reported) return false;
      const known = await settled();
      if (!known?.boot_id || reported) return false;
      reported = true;
      try {
        const os = await ports.osInfo().catch(() => osFromUserAgent(ports.userAgent()));
        const body = ports.sanitize({
          install_id: known.install_id,
          boot_id: known.boot_id,
          checkpoints: list.map((c) => ({ ...c })),
          app_version: DESKTOP_VERSION,
          flavor: "public",
          os: os.os,
          os_version: os.os_version,
          arch: os.arch,
          webkit_version: webkitVersion,
          last_event_before_shutdown: known.last_event_before_shutdown,
          shutdown_reason: null,
          previous_app_version: known.previous_app_version,
        });
        await ports.fetch(ports.apiBase().replace(/\/+$/, "") + LIFECYCLE_REPORT_PATH, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(body),
        });
      } catch {
        /* nothing is retried or queued */
      }
      return true;
    },
    async reportInterruptedBoot() {
      if (interruptedReported || ports.label() !== "main") return false;
      const last = (await settled())?.last_event_before_shutdown;
      if (!last || interruptedReported) return false;
      interruptedReported = true;
      const previous = summary?.previous_app_version;
      try {
        ports.reportManualError(
          INTERRUPTED_BOOT_CHECKPOINT,
          `[lifecycle] previous boot interrupted after checkpoint "${last}"${previous ? ` (version ${previous})` : ""}`,
        );
      } catch {
        /* the reporter never breaks the page */
      }
      return true;
    },
    summary: () => summary,
    checkpoints: () => list.map((c) => ({ ...c })),
  };
}

/** This page's lifecycle. */
export const pageLifecycle: PageLifecycle = createPageLifecycle();
