// The page's error reporter: uncaught errors, unhandled rejections, console errors, the back
// end's panic and native-crash records, slow interactions and explicit reports become error
// reports, pass the privacy filter and go to the maker API's `/telemetry/errors`, or wait in a
// small page-storage queue. Nothing is built or sent unless the user opted in; no failure of the
// reporter reaches its caller.
import { invoke } from "$lib/bridge";
import { anonymizeHomePaths } from "./redact.ts";
import { joinConsoleArguments, sanitizeReport } from "./reportSanitizer.ts";
import { getTelemetryInstallId } from "./installId.ts";
import { setSlowInteractionLogger } from "./slowInteraction.ts";

export type OptInStatus = "true" | "false" | "pending";
type Fetch = (url: string, init: RequestInit) => Promise<Response>;

export interface ErrorReporterPorts {
  optIn: () => OptInStatus;
  apiBase: () => string;
  apiKey: () => string | null;
  fetch: Fetch;
  clientVersion: string;
}

export interface ReportFields {
  checkpoint?: string;
  message?: string;
  error_class?: string | null;
  error_type?: string;
  error_url?: string | null;
  stacktrace?: string | null;
  rust_version?: string | null;
  [extra: string]: unknown;
}

export interface SubmitOptions {
  /** Top-level keys whose content the user agreed to send. */
  consentedKeys?: readonly string[];
  /** The message is already cut by its caller. */
  messageIsFinal?: boolean;
  timeoutMs?: number;
  /** Wait for a report in flight instead of being lost to it. */
  waitForTurn?: boolean;
}

export const TELEMETRY_QUEUE_KEY = "telemetry_queue";
const QUEUE_MAX = 50;
const MESSAGE_MAX = 1000;
const STACK_MAX = 10_000;
const TRUNCATED = "... [truncated]";
const DEDUP_WINDOW_MS = 30_000;
const POST_TIMEOUT_MS = 10_000;

let ports: ErrorReporterPorts = {
  optIn: () => "pending",
  apiBase: () => "",
  apiKey: () => null,
  fetch: (url, init) => globalThis.fetch(url, init),
  clientVersion: "",
};

export function configureErrorReporter(next: Partial<ErrorReporterPorts>): void {
  ports = { ...ports, ...next };
}

const state = {
  busy: false,
  started: false,
  onlineListener: false,
  capturing: false,
  flushing: false,
  consoleOriginal: null as ((...args: unknown[]) => void) | null,
  consoleWrapper: null as ((...args: unknown[]) => void) | null,
  env: null as Promise<OsEnv> | null,
  lastSent: new Map<string, number>(),
};

interface OsEnv {
  os: string;
  os_version: string;
  arch: string;
}

const optedIn = (): boolean => {
  try {
    return ports.optIn() === "true";
  } catch {
    return false;
  }
};

const userAgent = (): string => String(globalThis.navigator?.userAgent ?? "");
const online = (): boolean => globalThis.navigator?.onLine !== false;

function envFromUserAgent(): OsEnv {
  const ua = userAgent();
  const mac = /Mac OS X ([\d_.]+)/.exec(ua);
  const win = /Windows NT ([\d.]+)/.exec(ua);
  const os = mac ? "macOS" : win ? "Windows" : String(globalThis.navigator?.platform ?? "");
  const version = (mac?.[1] ?? win?.[1] ?? "").replace(/_/g, ".");
  return { os, os_version: version, arch: /arm64|Apple Silicon/i.test(ua) ? "arm64" : "x86_64" };
}

function osEnv(): Promise<OsEnv> {
  state.env ??= invoke<OsEnv>("telemetry_os_info").then(
    (info) => ({ os: String(info?.os ?? ""), os_version: String(info?.os_version ?? ""), arch: String(info?.arch ?? "") }),
    () => envFromUserAgent(),
  );
  return state.env;
}

const cut = (text: string, max: number): string => (text.length > max ? text.slice(0, max) + TRUNCATED : text);

function buildReport(fields: ReportFields, env: OsEnv, options: SubmitOptions): Record<string, unknown> {
  const { checkpoint, message, error_class, error_type, error_url, stacktrace, rust_version, ...extra } = fields;
  const text = String(message ?? "");
  const webkit = /AppleWebKit\/([\d.]+)/.exec(userAgent())?.[1];
  const report: Record<string, unknown> = {
    checkpoint: checkpoint || "desktop_unknown",
    message: options.messageIsFinal ? text : anonymizeHomePaths(cut(text, MESSAGE_MAX)),
    error_class: error_class ?? undefined,
    timestamp: new Date().toISOString(),
    client_kind: "desktop",
    install_id: getTelemetryInstallId(),
    client_version: ports.clientVersion,
    flavor: "public",
    os: env.os,
    os_version: env.os_version,
    arch: env.arch,
    webkit_version: webkit,
    rust_version: rust_version ?? undefined,
    error_type: error_type ?? "js_error",
    error_url: error_url ? anonymizeHomePaths(String(error_url)) : undefined,
    stacktrace: stacktrace ? anonymizeHomePaths(cut(String(stacktrace), STACK_MAX)) : undefined,
    online: online(),
  };
  for (const [k, v] of Object.entries(extra)) if (!(k in report) || report[k] === undefined) report[k] = v;
  return report;
}

function readQueue(): Record<string, unknown>[] {
  try {
    const parsed: unknown = JSON.parse(globalThis.localStorage?.getItem(TELEMETRY_QUEUE_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((r) => r && typeof r === "object") : [];
  } catch {
    return [];
  }
}

function writeQueue(list: Record<string, unknown>[]): void {
  try {
    if (list.length === 0) globalThis.localStorage?.removeItem(TELEMETRY_QUEUE_KEY);
    else globalThis.localStorage?.setItem(TELEMETRY_QUEUE_KEY, JSON.stringify(list));
  } catch {
    /* the queue is best effort */
  }
}

function enqueue(report: Record<string, unknown>): void {
  const list = readQueue();
  list.push(report);
  writeQueue(list.slice(-QUEUE_MAX));
}

async function post(report: Record<string, unknown>, timeoutMs = POST_TIMEOUT_MS): Promise<boolean> {
  const controller = new AbortController();
  // A post that never answers must not keep the reporter busy for the page's life.
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const key = ports.apiKey();
    const res = await ports.fetch(`${ports.apiBase().replace(/\/+$/, "")}/telemetry/errors`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(key ? { Authorization: `Bearer ${key}` } : {}) },
      body: JSON.stringify(report),
      signal: controller.signal,
    });
    return res.status >= 200 && res.status <= 299;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// The same error raised in a loop is sent once per window.
function isRepeat(report: Record<string, unknown>): boolean {
  const signature = `${String(report.checkpoint)}|${String(report.error_class ?? "")}|${String(report.message ?? "").slice(0, 200)}`;
  const now = Date.now();
  const last = state.lastSent.get(signature);
  if (last !== undefined && now - last < DEDUP_WINDOW_MS) return true;
  state.lastSent.set(signature, now);
  if (state.lastSent.size > 500) state.lastSent.delete(state.lastSent.keys().next().value!);
  return false;
}

/**
 * Builds, filters and sends one report; answers the body that left (or was queued), or null
 * when nothing did: not opted in, another report in flight, or a repeat.
 */
export async function submitErrorReport(fields: ReportFields, options: SubmitOptions = {}): Promise<Record<string, unknown> | null> {
  // The back end's records are removed from disk when read: they wait their turn rather than be lost.
  while (options.waitForTurn && state.busy) await new Promise((r) => setTimeout(r, 25));
  if (state.busy || !optedIn()) return null;
  state.busy = true;
  try {
    const env = await osEnv();
    const report = sanitizeReport(buildReport(fields, env, options), options.consentedKeys ?? []);
    if (isRepeat(report)) return null;
    if (!online() || !(await post(report, options.timeoutMs))) enqueue(report);
    return report;
  } catch {
    return null;
  } finally {
    state.busy = false;
  }
}

/** An explicit report of a page component ("<area>.<event>"). */
export function reportErrorCheckpoint(checkpoint: string, message: string, stack?: string | null, errorType = "js_error"): void {
  void submitErrorReport({ checkpoint, message, stacktrace: stack ?? null, error_type: errorType });
}

export function reportManualError(checkpoint: string, message: string, stack?: string | null): Promise<unknown> {
  return submitErrorReport({ checkpoint, message, stacktrace: stack ?? null, error_type: "js_error" });
}

/** Sends the queued reports in order; those that fail stay, in order. */
export async function flushErrorQueue(): Promise<void> {
  if (state.flushing) return;
  state.flushing = true;
  try {
    const pending = readQueue();
    if (pending.length === 0) return;
    const failed: Record<string, unknown>[] = [];
    for (const report of pending) if (!(await post(report))) failed.push(report);
    // Reports queued while flushing are kept after the ones that failed again.
    const added = readQueue().slice(pending.length);
    writeQueue([...failed, ...added].slice(-QUEUE_MAX));
  } catch {
    /* retried at the next start or reconnection */
  } finally {
    state.flushing = false;
  }
}

const errorName = (value: unknown): string | undefined =>
  value && typeof value === "object" && typeof (value as { name?: unknown }).name === "string" ? (value as { name: string }).name : undefined;
const errorStack = (value: unknown): string | undefined =>
  value && typeof value === "object" && typeof (value as { stack?: unknown }).stack === "string" ? (value as { stack: string }).stack : undefined;
const errorMessage = (value: unknown): string | undefined =>
  value && typeof value === "object" && typeof (value as { message?: unknown }).message === "string" && (value as { message: string }).message
    ? (value as { message: string }).message
    : undefined;

function onWindowError(event: Event): void {
  try {
    const e = event as ErrorEvent;
    void submitErrorReport({
      checkpoint: "window_error",
      message: e.message || errorMessage(e.error) || "unknown",
      error_class: errorName(e.error),
      stacktrace: errorStack(e.error),
      error_url: e.filename || undefined,
    });
  } catch {
    /* never breaks the page */
  }
}

function onRejection(event: Event): void {
  try {
    const reason = (event as PromiseRejectionEvent).reason;
    const message = typeof reason === "string" ? reason : (errorMessage(reason) ?? joinConsoleArguments([reason]).slice(0, 500));
    void submitErrorReport({
      checkpoint: "unhandled_rejection",
      message,
      error_class: errorName(reason),
      stacktrace: errorStack(reason),
      error_type: "unhandled_rejection",
    });
  } catch {
    /* never breaks the page */
  }
}

function wrapConsoleError(): void {
  if (state.consoleWrapper) return;
  const original = console.error;
  const wrapper = (...args: unknown[]) => {
    original.apply(console, args);
    try {
      void submitErrorReport({ checkpoint: "console_error", message: joinConsoleArguments(args).slice(0, MESSAGE_MAX), error_type: "console_error" });
    } catch {
      /* the console keeps working */
    }
  };
  state.consoleOriginal = original;
  state.consoleWrapper = wrapper;
  console.error = wrapper;
}

function unwrapConsoleError(): void {
  if (state.consoleWrapper && console.error === state.consoleWrapper && state.consoleOriginal) console.error = state.consoleOriginal;
  state.consoleOriginal = null;
  state.consoleWrapper = null;
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

async function reportBackEndRecords(): Promise<void> {
  try {
    const panics = await invoke<unknown[]>("flush_pending_panics");
    for (const p of Array.isArray(panics) ? panics : []) {
      const r = record(p);
      await submitErrorReport({
        checkpoint: "rust_panic",
        message: typeof r.message === "string" && r.message ? r.message : "rust panic",
        stacktrace: typeof r.backtrace === "string" ? r.backtrace : null,
        rust_version: typeof r.rust_version === "string" ? r.rust_version : null,
        error_type: "rust_panic",
      }, { waitForTurn: true });
    }
  } catch {
    /* the records wait for the next start */
  }
  try {
    const crashes = await invoke<unknown[]>("flush_pending_native_crashes");
    for (const c of Array.isArray(crashes) ? crashes : []) {
      const r = record(c);
      await submitErrorReport({
        checkpoint: "native_crash",
        message: JSON.stringify(c) ?? "",
        error_class: String(r.exception ?? r.signal ?? "NativeCrash"),
      }, { waitForTurn: true });
    }
  } catch {
    /* the records wait for the next start */
  }
}

function logSlowInteractionLine(name: string, durationMs: number, detail: Record<string, unknown> | null, thresholdMs = 1000): void {
  let line = `[slow] ${name} ${Math.round(durationMs)}ms`;
  if (detail && Object.keys(detail).length > 0) {
    try {
      line += " " + JSON.stringify(detail);
    } catch {
      /* the line without its detail */
    }
  }
  console.info(line);
  if (durationMs >= thresholdMs) void submitErrorReport({ checkpoint: `slow_interaction.${name}`, message: line, error_type: "console_error" });
}

function onOnline(): void {
  if (optedIn()) void flushErrorQueue();
}

/** Once per page (and again after an opt-in): the capture points, then the queued and back-end records. */
export function startErrorReporting(): void {
  if (state.started) return;
  state.started = true;
  try {
    setSlowInteractionLogger(logSlowInteractionLine);
    // The boot error buffer's posts pass the same filter from here on.
    (globalThis as { __kelvra_sanitize_report?: unknown }).__kelvra_sanitize_report = (report: Record<string, unknown>) => sanitizeReport(report);
    if (!state.onlineListener) {
      globalThis.addEventListener?.("online", onOnline);
      state.onlineListener = true;
    }
    if (!optedIn()) return;
    if (!state.capturing) {
      globalThis.addEventListener?.("error", onWindowError);
      globalThis.addEventListener?.("unhandledrejection", onRejection);
      state.capturing = true;
    }
    wrapConsoleError();
    void flushErrorQueue().then(reportBackEndRecords);
  } catch {
    /* diagnostics never break the boot */
  }
}

/** The user opted in: start again. */
export function enableTelemetry(): void {
  state.started = false;
  startErrorReporting();
}

/** The user opted out: capture stops and the queue goes. */
export function disableTelemetry(): void {
  try {
    globalThis.removeEventListener?.("error", onWindowError);
    globalThis.removeEventListener?.("unhandledrejection", onRejection);
    state.capturing = false;
    unwrapConsoleError();
    globalThis.localStorage?.removeItem(TELEMETRY_QUEUE_KEY);
  } catch {
    /* nothing more to stop */
  }
}

/** Whether the capture points are installed (the settings' switch shows it). */
export const errorCaptureActive = (): boolean => state.capturing;

/** Test kit: a fresh page's reporter. */
export function resetErrorReporterForTests(): void {
  disableTelemetry();
  state.busy = false;
  state.started = false;
  state.flushing = false;
  state.env = null;
  state.lastSent.clear();
}
