// Resilient chat calls: attempts one after another with a retry budget per kind of failure,
// never replaying once the model produced output, and one shared health probe per API origin.
import { auditedPageFetch, auditedShellFetch } from "$features/network-audit";
import { chatUrl, isPerfOn, recordParkEvent } from "./env";
import {
  CachePrefixGuardError,
  StreamError,
  errorBackendType,
  errorStatus,
  streamChat,
  type ChatRequest,
  type StreamCallbacks,
} from "./streamChat";

export type RetryKind =
  | "upstream_unavailable"
  | "provider_overloaded"
  | "network_unreachable"
  | "connect_timeout"
  | "rate_limited"
  | "fatal";

export const RETRY_KINDS: Record<RetryKind, { maxAttempts: number; baseDelayMs: number; maxDelayMs?: number }> = {
  upstream_unavailable: { maxAttempts: 4, baseDelayMs: 800 },
  provider_overloaded: { maxAttempts: 3, baseDelayMs: 2000 },
  network_unreachable: { maxAttempts: 8, baseDelayMs: 1000, maxDelayMs: 30000 },
  connect_timeout: { maxAttempts: 2, baseDelayMs: 500 },
  rate_limited: { maxAttempts: 3, baseDelayMs: 5000 },
  fatal: { maxAttempts: 1, baseDelayMs: 0 },
};

const ci = (s: string) => new RegExp(s, "i");
const FATAL = [
  "Cl[eé] API invalide ou expir[eé]e",
  "french_only_blocked|100 ?% souverain",
  "zdr_blocked|mode ZDR",
  "exceeds? the (model'?s )?(maximum )?context (window|length)|maximum context length|context[_ ]length[_ ]exceeded|prompt is too long|input is too long|too many tokens",
  "token_revoked|token_invalidated|invalidated oauth token",
  "Abort (?:SSE|agentic) non utilisateur|unknown_internal",
  "Boucle agentic interrompue",
  "HTTP 400|status(?: code)? 400",
].map(ci);
const OVERLOADED = [
  "our servers? (?:are|is) (?:currently )?(?:overloaded|unavailable)",
  "(?:provider|model service).*(?:internal (?:server )?error|overloaded|temporarily unavailable)",
  "overloaded_error",
].map(ci);
const RATE = [ci("Rate limit atteint|HTTP 429|status(?: code)? 429|\\b429\\b")];
const UPSTREAM = [
  ci("upstream connect error|disconnect\\/reset before headers|reset reason"),
  ci("exceeded request buffer limit|retrying upstream"),
  ci("(?:Codex|HTTP|status(?: code)?)\\s?5(?!0[015]\\b)\\d\\d\\b"),
  /\b(?:502|503|504|507|52[0-7])\b/,
  ci("bad gateway|service unavailable|gateway time-?out|insufficient storage"),
  ci("Erreur serveur \\(50[23]\\)"),
];
const NETWORK = [
  ci("impossible de contacter le serveur|Failed to fetch|Load failed|NetworkError|Network request failed|error sending request|tcp connect|dns error"),
  ci("incomplete chunked read|peer closed connection|IncompleteRead|ChunkedEncodingError"),
];
const TIMEOUT = [ci("Timeout SSE|aucun chunk reçu|Stream silencieux")];

const any = (res: RegExp[], s: string) => res.some((r) => r.test(s));

export function classifyStreamFailure(message: string, status?: number, backendType?: string): RetryKind {
  if (any(FATAL, message)) return "fatal";
  if (backendType === "server_error" || any(OVERLOADED, message)) return "provider_overloaded";
  if (any(RATE, message)) return "rate_limited";
  if (status !== undefined) {
    if (status === 429) return "rate_limited";
    if (status >= 500 && status <= 599 && status !== 500 && status !== 501 && status !== 505) return "upstream_unavailable";
    if (status >= 400) return "fatal";
  }
  if (any(UPSTREAM, message)) return "upstream_unavailable";
  if (any(NETWORK, message)) return "network_unreachable";
  if (any(TIMEOUT, message)) return "connect_timeout";
  return "fatal";
}

let random: () => number = Math.random;
/** Test seam for the jitter. */
export function setRetryRandom(next: (() => number) | null): void {
  random = next ?? Math.random;
}

export function retryDelayMs(kind: RetryKind, attempts: number): number {
  const k = RETRY_KINDS[kind];
  const nominal = k.baseDelayMs * 2 ** (attempts - 1);
  const jitter = nominal * 0.25 * (2 * random() - 1);
  let delay = nominal + jitter;
  if (k.maxDelayMs !== undefined) delay = Math.min(delay, k.maxDelayMs);
  return Math.round(Math.max(0, delay));
}

export const SERVER_WAIT_FAILED = "Connexion au serveur indisponible après 30 s. Réessayer lorsque la connexion revient.";

const sharedRecovery = new Map<string, Promise<boolean>>();

type ProbeFetch = (input: string, init: RequestInit) => Promise<Response>;
let probeFetch: ProbeFetch = (i, o) => auditedShellFetch(i, o);
/** Test seam: the fetch of the health probe. */
export function setProbeFetch(next: ProbeFetch | null): void {
  probeFetch = next ?? ((i, o) => auditedShellFetch(i, o));
}

const realSleep = (ms: number, signal?: AbortSignal): Promise<void> =>
  new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const t = setTimeout(done, ms);
    function done() {
      clearTimeout(t);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done, { once: true });
  });

let sleep = realSleep;
/** Test seam: the back-off and probe pauses. */
export function setRetrySleep(next: ((ms: number, signal?: AbortSignal) => Promise<void>) | null): void {
  sleep = next ?? realSleep;
}

export async function waitForServer(origin: string): Promise<boolean> {
  const start = Date.now();
  const windowMs = 30_000;
  let pause = 1000;
  for (;;) {
    const left = windowMs - (Date.now() - start);
    if (left <= 0) return false;
    const ctl = new AbortController();
    const t = setTimeout(() => ctl.abort(), Math.min(3000, left));
    try {
      await probeFetch(origin + "/health", { method: "HEAD", cache: "no-store", signal: ctl.signal });
      return true;
    } catch {
      /* not back yet */
    } finally {
      clearTimeout(t);
    }
    const rest = windowMs - (Date.now() - start);
    if (rest <= 0) return false;
    await sleep(Math.min(pause, rest));
    pause = Math.min(pause * 2, 8000);
  }
}

function joinProbe(origin: string, start: boolean): Promise<boolean> | null {
  let p = sharedRecovery.get(origin);
  if (!p && start) {
    p = waitForServer(origin).finally(() => sharedRecovery.delete(origin));
    sharedRecovery.set(origin, p);
  }
  return p ?? null;
}

function abortable(p: Promise<boolean>, signal?: AbortSignal): Promise<boolean> {
  if (!signal) return p;
  if (signal.aborted) return Promise.resolve(false);
  return new Promise((resolve) => {
    const onAbort = () => resolve(false);
    signal.addEventListener("abort", onAbort, { once: true });
    p.then(resolve, () => resolve(false)).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

function withNote(err: Error, note: string): Error {
  const message = err.message + note;
  if (err instanceof CachePrefixGuardError) return new CachePrefixGuardError(message, err.incident);
  if (err instanceof StreamError) return new StreamError(message, err.status, err.backendType);
  const copy = new Error(message);
  return Object.assign(copy, err, { message });
}

export async function streamChatWithRetry(
  url: string | null | undefined,
  apiKey: string,
  request: ChatRequest,
  callbacks: StreamCallbacks,
  abortController?: AbortController | null,
  extraHeaders?: Record<string, string> | null,
): Promise<void> {
  const target = url ?? chatUrl();
  let origin = "";
  try {
    origin = new URL(target, globalThis.location?.href ?? "http://localhost/").origin;
  } catch {
    /* unparseable: no shared probe */
  }
  const signal = abortController?.signal;
  let attempts = 0;
  let lastError: Error | null = null;
  let lastKind: RetryKind | null = null;
  const shared = () => isPerfOn("perf_shared_network_recovery");

  for (;;) {
    // 1.
    if (shared()) {
      const running = joinProbe(origin, false);
      if (running) {
        const ok = await abortable(running, signal);
        if (!ok && !signal?.aborted) {
          lastError = new StreamError(SERVER_WAIT_FAILED);
          lastKind = null;
          break;
        }
      }
    }
    // 2.
    if (signal?.aborted) break;
    attempts += 1;
    // 3.
    let produced = false;
    let error: Error | null = null;
    const mark = () => (produced = true);
    const cb: StreamCallbacks = {
      ...callbacks,
      onTextDelta: (t) => {
        mark();
        callbacks.onTextDelta(t);
      },
      onToolUseStart: (c) => {
        mark();
        callbacks.onToolUseStart?.(c);
      },
      onToolUse: (c) => {
        mark();
        callbacks.onToolUse?.(c);
      },
      onThinkingDelta: (t) => {
        mark();
        callbacks.onThinkingDelta?.(t);
      },
      onError: (e) => {
        error = e;
      },
      onDone: () => {},
    };
    const fetchImpl = isPerfOn("perf_chat_web_fetch")
      ? (i: string, o: RequestInit) => auditedPageFetch(i, o)
      : (i: string, o: RequestInit) => auditedShellFetch(i, o);
    await streamChat(target, apiKey, request, cb, abortController, extraHeaders, fetchImpl);
    // 4.
    if (!error) {
      callbacks.onDone();
      return;
    }
    // 5.
    const err: Error = error;
    const kind = classifyStreamFailure(err.message, errorStatus(err), errorBackendType(err));
    lastError = err;
    lastKind = kind;
    // 6.
    if (signal?.aborted || produced || attempts >= RETRY_KINDS[kind].maxAttempts) break;
    // 7.
    if (kind === "network_unreachable" && shared()) {
      const ok = await abortable(joinProbe(origin, true)!, signal);
      if (!ok) break;
      continue;
    }
    // 8.
    const delay = retryDelayMs(kind, attempts);
    const cut = err.message.slice(0, 120);
    const max = RETRY_KINDS[kind].maxAttempts;
    console.warn(`[streamRetry] ${kind} — tentative ${attempts}/${max} échouée, rejeu dans ${delay} ms : ${cut}`);
    recordParkEvent("chat_retry", { kind, attempt: attempts, max_attempts: max, delay_ms: delay, error: cut });
    await sleep(delay, signal);
    if (signal?.aborted) break;
  }
  if (lastError) {
    let err = lastError;
    if (lastKind && RETRY_KINDS[lastKind].maxAttempts > 1 && attempts >= RETRY_KINDS[lastKind].maxAttempts)
      err = withNote(err, `\n\n(${attempts} essais effectués, la panne persiste.)`);
    try {
      callbacks.onError(err);
    } catch {
      /* caller's own failure */
    }
  }
  callbacks.onDone();
}

/** Test seam: forget running probes. */
export function resetSharedRecoveryForTests(): void {
  sharedRecovery.clear();
}
