// The page half of the network-audit journal: every exchange the page starts becomes a few
// phase records (origin and feature, never paths, queries or bodies) sent to the back end in
// batches. Snapshot, export and purge run after every event queued before them.
import { invoke } from "$lib/bridge";

export type AuditPhase = "attempt" | "delegated" | "headers" | "open" | "finish" | "failure";

export interface NetworkAuditEvent {
  timestamp_utc: string;
  correlation_id: string;
  transport: string;
  feature: string;
  origin: string;
  method: string;
  phase: AuditPhase;
  result?: string;
  status?: number;
  duration_ms?: number;
  retry?: number;
}

type Base = Omit<NetworkAuditEvent, "phase" | "timestamp_utc">;
type FetchFn = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export const AUDIT_BATCH = 100;
export const AUDIT_QUEUE_MAX = 200;
export const AUDIT_FLUSH_DELAY_MS = 120;
export const INCOMPLETE_COLLECTION = "collecte réseau incomplète : événements en attente après échec IPC";

const FEATURES: Array<[string, string]> = [
  ["/ai/models", "catalogue-modeles"],
  ["/ai/proxy", "conversation-ia"],
  ["/ai/transcribe", "dictee"],
  ["/ai/ocr", "ocr-pdf"],
  ["/telemetry/lifecycle", "cycle-application"],
  ["/telemetry/errors", "rapport-erreur"],
  ["/telemetry/ui-issues", "rapport-utilisateur"],
  ["/desktop/dev/", "mise-a-jour"],
  ["/fixlog", "suivi-fix"],
  ["/logs/", "logs-backend"],
];

export function featureOfPath(path: string): string {
  for (const [p, f] of FEATURES) if (path.includes(p)) return f;
  return "appel-applicatif";
}

interface Hooks {
  perfExcludeIpc: () => boolean;
  ipcHost: () => string | null;
  reportManualError: (code: string, detail: string) => Promise<unknown> | void;
  shellHttpFetch: FetchFn | null;
}

const hooks: Hooks = {
  perfExcludeIpc: () => true,
  ipcHost: () => {
    // The headless host answers page commands on the page's own origin; the windowed host uses
    // its own scheme, which is never audited.
    const loc = globalThis.location;
    return loc && (loc.protocol === "http:" || loc.protocol === "https:") && (globalThis as any).__ZV_IPC__ === undefined
      ? loc.host
      : null;
  },
  reportManualError: () => {},
  shellHttpFetch: null,
};

/** Plugs in the toggle reader, the telemetry reporter and the shell's HTTP service. */
export function configureNetworkAudit(next: Partial<Hooks>): void {
  Object.assign(hooks, next);
}

const state = {
  queue: [] as NetworkAuditEvent[],
  dropped: 0,
  ipcFailures: 0,
  timer: null as ReturnType<typeof setTimeout> | null,
  flushing: null as Promise<void> | null,
  hold: 0,
  chain: Promise.resolve() as Promise<unknown>,
  installed: false,
  pageFetch: null as FetchFn | null,
  counter: 0,
  lateAborts: new Set<string>(),
};

function urlOf(input: RequestInfo | URL | string): URL | null {
  try {
    const raw = typeof input === "string" ? input : input instanceof URL ? input.href : (input as Request).url;
    return new URL(raw, globalThis.location?.href ?? "http://localhost/");
  } catch {
    return null;
  }
}

export function auditBase(input: RequestInfo | URL | string, transport: string, method?: string, feature?: string): Base | null {
  const url = urlOf(input);
  if (!url || !["http:", "https:", "ws:", "wss:"].includes(url.protocol)) return null;
  if (hooks.perfExcludeIpc()) {
    const ipc = hooks.ipcHost();
    if (ipc && url.host === ipc) return null;
  }
  state.counter += 1;
  return {
    correlation_id: `net-${Date.now().toString(36)}-${state.counter.toString(36)}`,
    transport,
    feature: feature ?? featureOfPath(url.pathname),
    origin: url.origin,
    method: (method || "GET").toUpperCase().slice(0, 12),
  };
}

function emit(base: Base | null, phase: AuditPhase, extra: Partial<NetworkAuditEvent> = {}): void {
  if (!base) return;
  recordNetworkAuditEvent({ ...base, timestamp_utc: new Date().toISOString(), phase, ...extra } as NetworkAuditEvent);
}

export function recordNetworkAuditEvent(event: NetworkAuditEvent): void {
  state.queue.push(event);
  if (state.queue.length > AUDIT_QUEUE_MAX) {
    const extra = state.queue.length - AUDIT_QUEUE_MAX;
    state.queue.splice(0, extra);
    state.dropped += extra;
  }
  if (state.hold === 0) armTimer();
  try {
    globalThis.dispatchEvent?.(new CustomEvent("zentrova:network-audit-event", { detail: event }));
  } catch {
    /* no event target */
  }
}

function armTimer(): void {
  if (state.timer) return;
  state.timer = setTimeout(() => {
    state.timer = null;
    void flushNetworkAudit(false);
  }, AUDIT_FLUSH_DELAY_MS);
}

export function flushNetworkAudit(forced: boolean): Promise<void> {
  if (state.flushing) return state.flushing;
  if ((!forced && state.hold > 0) || state.queue.length === 0) return Promise.resolve();
  state.flushing = (async () => {
    try {
      while (state.queue.length > 0) {
        const batch = state.queue.splice(0, AUDIT_BATCH);
        try {
          await invoke("network_audit_append_batch", { events: batch });
        } catch {
          state.ipcFailures += 1;
          state.queue.unshift(...batch);
          break;
        }
      }
    } finally {
      state.flushing = null;
    }
  })();
  return state.flushing;
}

function withDrained<T>(strict: boolean, op: () => Promise<T>): Promise<T> {
  const run = state.chain.then(async () => {
    state.hold += 1;
    if (state.timer) {
      clearTimeout(state.timer);
      state.timer = null;
    }
    try {
      if (state.flushing) await state.flushing;
      while (state.queue.length > 0) {
        const before = state.ipcFailures;
        await flushNetworkAudit(true);
        if (state.ipcFailures !== before && state.queue.length > 0) {
          if (strict) throw INCOMPLETE_COLLECTION;
          break;
        }
      }
      return await op();
    } finally {
      state.hold -= 1;
      if (state.hold === 0 && state.queue.length > 0) armTimer();
    }
  });
  state.chain = run.catch(() => {});
  return run;
}

export interface NetworkAuditSnapshot {
  events?: NetworkAuditEvent[];
  retained_max_bytes?: number;
  recent_max_events?: number;
  coverage?: Array<{ transport: string; level: string; detail: string }>;
  disclaimer?: string;
  collection: { dropped_events: number; ipc_failures: number; pending_events: number; degraded: boolean };
  [k: string]: unknown;
}

export function loadNetworkAuditSnapshot(): Promise<NetworkAuditSnapshot> {
  return withDrained(false, async () => {
    const snap = ((await invoke("network_audit_snapshot", {})) ?? {}) as Record<string, unknown>;
    const collection = {
      dropped_events: state.dropped,
      ipc_failures: state.ipcFailures,
      pending_events: state.queue.length,
      degraded: state.dropped > 0 || state.ipcFailures > 0 || state.queue.length > 0,
    };
    return { ...snap, collection } as NetworkAuditSnapshot;
  });
}
export const exportNetworkAudit = (): Promise<string> => withDrained(true, () => invoke<string>("network_audit_export", {}));
export const purgeNetworkAudit = (): Promise<unknown> => withDrained(true, () => invoke("network_audit_purge", {}));

function callSite(): string {
  const stack = new Error().stack ?? "";
  const frames = stack
    .split("\n")
    .slice(1)
    .map((l) => l.trim())
    .filter((l) => /\/(src|assets)\//.test(l) && !l.includes("networkAudit"))
    .slice(0, 3)
    .map((l) => l.replace(/[a-z][a-z0-9+.-]*:\/\/[^/]+/gi, ""));
  return frames.length ? frames.join(" < ") : "?";
}

/** Audits one fetch through `fetchFn`; responses and failures pass through unchanged. */
export async function auditedFetch(
  fetchFn: FetchFn,
  input: RequestInfo | URL,
  init: RequestInit | undefined,
  transport: string,
): Promise<Response> {
  const method = init?.method ?? (typeof input === "object" && "method" in input ? (input as Request).method : undefined);
  const base = auditBase(input, transport, method);
  emit(base, "attempt");
  const t0 = performance.now();
  const since = () => Math.round(performance.now() - t0);
  const signal = init?.signal ?? (typeof input === "object" && "signal" in input ? (input as Request).signal : undefined);
  const probeText = transport === "plugin-http" && signal && !signal.aborted ? `${base?.feature ?? "?"} · ${callSite()}` : null;
  let pending: Promise<Response>;
  try {
    pending = fetchFn(input, init);
  } catch (err) {
    emit(base, "failure", { result: "transport-error", duration_ms: since() });
    throw err;
  }
  emit(base, "delegated");
  let res: Response;
  try {
    res = await pending;
  } catch (err) {
    emit(base, "failure", { result: "transport-error", duration_ms: since() });
    throw err;
  }
  if (probeText && signal) {
    signal.addEventListener(
      "abort",
      () => {
        if (state.lateAborts.has(probeText)) return;
        state.lateAborts.add(probeText);
        try {
          Promise.resolve(hooks.reportManualError("http.abort_after_response", probeText)).catch((e) =>
            console.warn("[network] sonde abort tardif non émise", probeText, e),
          );
        } catch (e) {
          console.warn("[network] sonde abort tardif non émise", probeText, e);
        }
      },
      { once: true },
    );
  }
  emit(base, "headers", {
    status: res.status,
    result: res.status >= 200 && res.status <= 299 ? "headers-ok" : "headers-error",
    duration_ms: since(),
  });
  return res;
}

const unwrappedPageFetch = (): FetchFn => state.pageFetch ?? ((i, o) => globalThis.fetch(i, o));

/** The page's own fetch, audited ("web-fetch"). */
export const auditedPageFetch: FetchFn = (input, init) => auditedFetch(unwrappedPageFetch(), input, init, "web-fetch");

/** The shell's HTTP service, audited ("plugin-http"). */
export const auditedShellFetch: FetchFn = (input, init) =>
  auditedFetch(hooks.shellHttpFetch ?? unwrappedPageFetch(), input, init, "plugin-http");

export async function auditOperation<T>(
  url: string,
  transport: string,
  feature: string,
  method: string,
  operation: () => Promise<T> | T,
): Promise<T> {
  const base = auditBase(url, transport, method, feature);
  emit(base, "attempt");
  const t0 = performance.now();
  const since = () => Math.round(performance.now() - t0);
  let pending: Promise<T>;
  try {
    pending = Promise.resolve(operation());
  } catch (err) {
    emit(base, "failure", { result: "operation-error", duration_ms: since() });
    throw err;
  }
  emit(base, "delegated");
  try {
    const out = await pending;
    emit(base, "finish", { result: "operation-ok", duration_ms: since() });
    return out;
  } catch (err) {
    emit(base, "failure", { result: "operation-error", duration_ms: since() });
    throw err;
  }
}

export function auditedWebSocket(url: string, feature = "dictee", retry = 0): WebSocket {
  const b = auditBase(url, "websocket", "CONNECT", feature);
  const base = b ? { ...b, retry } : null;
  emit(base, "attempt");
  const t0 = performance.now();
  const since = () => Math.round(performance.now() - t0);
  let ws: WebSocket;
  try {
    ws = new WebSocket(url);
  } catch (err) {
    emit(base, "failure", { result: "socket-construction-error", duration_ms: since() });
    throw err;
  }
  ws.addEventListener("open", () => emit(base, "open", { result: "socket-open" }), { once: true });
  ws.addEventListener(
    "close",
    (e) =>
      emit(base, "finish", {
        result: (e as CloseEvent).wasClean ? "socket-closed" : "socket-dropped",
        status: (e as CloseEvent).code,
        duration_ms: since(),
      }),
    { once: true },
  );
  ws.addEventListener("error", () => emit(base, "failure", { result: "socket-error", duration_ms: since() }), { once: true });
  return ws;
}

declare global {
  interface Window {
    __kelvra_network_audit_queue?: NetworkAuditEvent[];
  }
}

export function installNetworkAudit(): void {
  if (state.installed || typeof globalThis.fetch !== "function") return;
  state.installed = true;
  const g = globalThis as unknown as Window;
  const early = Array.isArray(g.__kelvra_network_audit_queue) ? g.__kelvra_network_audit_queue : [];
  g.__kelvra_network_audit_queue = [];
  for (const e of early) recordNetworkAuditEvent(e);
  const original = globalThis.fetch.bind(globalThis);
  state.pageFetch = original;
  globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) =>
    auditedFetch(original, input, init, "web-fetch")) as typeof fetch;
  const nav = globalThis.navigator as Navigator | undefined;
  if (nav && typeof nav.sendBeacon === "function") {
    const send = nav.sendBeacon.bind(nav);
    nav.sendBeacon = (url: string | URL, data?: BodyInit | null) => {
      const base = auditBase(url, "web-beacon", "POST");
      emit(base, "attempt");
      const ok = send(url, data);
      if (ok) emit(base, "delegated", { result: "browser-accepted" });
      else emit(base, "failure", { result: "browser-refused" });
      return ok;
    };
  }
}

/** Counters and queue as the audit view reads them. */
export const networkAuditCollection = () => ({
  dropped_events: state.dropped,
  ipc_failures: state.ipcFailures,
  pending_events: state.queue.length,
});

/** Test seam: forget queued events, counters and the installation. */
export function resetNetworkAuditForTests(): void {
  if (state.timer) clearTimeout(state.timer);
  Object.assign(state, {
    queue: [],
    dropped: 0,
    ipcFailures: 0,
    timer: null,
    flushing: null,
    hold: 0,
    chain: Promise.resolve(),
    installed: false,
    pageFetch: null,
    lateAborts: new Set<string>(),
  });
}
