// One streaming attempt against the maker's API: POST the chat request, read the SSE reply,
// guard against silent or runaway streams, and report everything through callbacks. The
// returned promise settles only when the attempt is over and never rejects for a failure.
import { invoke } from "$lib/bridge";
import { auditedShellFetch } from "$features/network-audit";
import { chatClock, chatUrl, isPerfOn } from "./env";
import { payloadBreakdown, type PayloadBreakdown } from "./conventions";
import {
  commitHistoryBase,
  dropPendingHistoryBase,
  prepareHistoryBody,
  utf8Length,
  withHistoryDelta,
  type BodyEncoder,
} from "./historyDelta";
import {
  buildRequestDiag,
  captureUsage,
  collectNetMarks,
  interchunkSummary,
  isInterchunkTimingEnabled,
  type RequestDiagRecord,
  type UsageCapture,
} from "./diagnostics";
import { createRepetitionGuard } from "./repetitionGuard";
import { abortReasonOf, abortWithReason, isQuietAbortReason, type AbortReason } from "./abort";
import { bearerAllowed } from "./bearer";
import { noteSentSize, recordUploadSample, resetUploadCeiling } from "./uploadCeiling";

export { abortWithReason, abortReasonOf, isUserAbortReason, isQuietAbortReason, type AbortReason } from "./abort";
export { bearerAllowed } from "./bearer";
export { uploadCeilingExplanation, uploadCeilingText } from "./uploadCeiling";

export type StreamOutcome =
  | "ok"
  | "aborted_user"
  | "aborted_internal"
  | "connect_timeout"
  | "idle_timeout"
  | "network_error"
  | `http_${number}`
  | "no_body"
  | "eof_without_done"
  | "stream_error"
  | "repetition_loop"
  | "unknown";

export class StreamError extends Error {
  status?: number;
  backendType?: string;
  constructor(message: string, status?: number, backendType?: string) {
    super(message);
    this.name = "StreamError";
    if (status !== undefined) this.status = status;
    if (backendType !== undefined) this.backendType = backendType;
  }
}

export class CachePrefixGuardError extends Error {
  incident: any;
  constructor(message: string, incident: any) {
    super(message);
    this.name = "CachePrefixGuardError";
    this.incident = incident;
  }
}

export function errorStatus(err: unknown): number | undefined {
  if (err instanceof StreamError) return err.status;
  const s = (err as { status?: unknown } | null)?.status;
  return typeof s === "number" ? s : undefined;
}
export function errorBackendType(err: unknown): string | undefined {
  if (err instanceof StreamError) return err.backendType;
  const t = (err as { backendType?: unknown } | null)?.backendType;
  return typeof t === "string" ? t : undefined;
}

export interface ToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
  extra_content?: unknown;
  inputError?: string;
}

export interface StreamCallbacks {
  onTextDelta: (text: string) => void;
  onMessageStop: (stopReason: string | undefined) => void;
  onUsageSummary: (usage: any) => void;
  onError: (error: Error) => void;
  onDone: () => void;
  onToolUseStart?: (call: ToolCall) => void;
  onToolUseInputDelta?: (call: { id: string; name: string; input: Record<string, string> }) => void;
  onToolUse?: (call: ToolCall) => void;
  onThinkingStart?: () => void;
  onThinkingDelta?: (text: string) => void;
  onThinkingStop?: () => void;
  onGeminiThoughtSignature?: (signature: string) => void;
  onGroundingMetadata?: (metadata: unknown) => void;
  onCodexInputSnapshot?: (items: object[]) => void;
  onTimelineMark?: (key: string, msSinceStart: number) => void;
  onPayloadBreakdown?: (breakdown: PayloadBreakdown) => void;
  onInterchunkGaps?: (gapsMs: number[], textDeltaCount: number) => void;
  onFinish?: (outcome: StreamOutcome) => void;
}

export type ChatRequest = Record<string, any>;
type FetchFn = (input: string, init: RequestInit) => Promise<Response>;

export const CONNECT_TIMEOUT_MS = 65_000;
export const IDLE_TIMEOUT_MS = 30_000;
export const IDLE_TOOL_TIMEOUT_MS = 120_000;
export const IDLE_CHECK_MS = 5_000;
export const GZIP_THRESHOLD_CHARS = 8_192;
const DRAIN_MS = 250;

// ---- Texts ----

export function httpErrorText(status: number, body: string): string {
  if ((status === 401 || status === 403 || status === 429) && body) {
    try {
      const parsed = JSON.parse(body);
      const detail = parsed && typeof parsed === "object" && "detail" in parsed ? parsed.detail : parsed;
      if (detail && typeof detail === "object" && (detail.error === "french_only_blocked" || detail.error === "zdr_blocked"))
        return `${detail.message} [${detail.error}]`;
      if (typeof detail === "string") return detail;
      if (detail && typeof detail === "object" && "message" in detail) return String(detail.message);
    } catch {
      /* not JSON */
    }
  }
  const tail = body ? "\n" + body : "";
  if (status === 401 || status === 403) return "Cle API invalide ou expiree.";
  if (status === 429) return "Rate limit atteint (429)." + tail;
  if (status === 500 || status === 502 || status === 503) return `Erreur serveur (${status}).` + tail;
  return `Erreur HTTP ${status}.` + tail;
}

const hostOf = (url: string): string => url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/\/.*$/, "");

// ---- Compression and upload ceiling ----

const gzipOrigins = new Set<string>();

const originOf = (url: string): string => {
  try {
    return new URL(url, globalThis.location?.href ?? "http://localhost/").origin;
  } catch {
    return "";
  }
};

export function updateGzipOrigin(url: string, res: Response): void {
  const header = res.headers.get("accept-encoding") ?? "";
  const listed = header
    .split(",")
    .map((e) => e.trim().split(";")[0]!.trim().toLowerCase())
    .includes("gzip");
  if (listed) gzipOrigins.add(originOf(url));
  else gzipOrigins.delete(originOf(url));
}

export const gzipAnnounced = (url: string): boolean => gzipOrigins.has(originOf(url));

async function gzipText(text: string): Promise<Uint8Array> {
  const stream = new Blob([text]).stream().pipeThrough(new CompressionStream("gzip"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export function makeBodyEncoder(url: string): BodyEncoder {
  return async (json) => {
    const compress =
      json.length >= GZIP_THRESHOLD_CHARS &&
      gzipOrigins.has(originOf(url)) &&
      isPerfOn("perf_request_gzip") &&
      typeof CompressionStream !== "undefined";
    if (!compress) return { body: json, gzip: false, bytes: utf8Length(json) };
    const bytes = await gzipText(json);
    return { body: bytes as unknown as BodyInit, gzip: true, bytes: bytes.length };
  };
}

/** Test seam: forget the page-wide compression and upload state. */
export function resetStreamStateForTests(): void {
  gzipOrigins.clear();
  resetUploadCeiling();
}

// ---- SSE parsing ----

export interface SseParserState {
  lineBuffer: string;
  currentBlockIndex: number;
  currentBlockType: string | null;
  toolJsonBuffer: string;
  currentToolId: string | null;
  currentToolName: string | null;
  currentToolExtraContent: object | null;
  stopReason: string | null;
  done: boolean;
}

export function newParserState(): SseParserState {
  return {
    lineBuffer: "",
    currentBlockIndex: -1,
    currentBlockType: null,
    toolJsonBuffer: "",
    currentToolId: null,
    currentToolName: null,
    currentToolExtraContent: null,
    stopReason: null,
    done: false,
  };
}

const PARTIAL_KEYS = ["path", "command", "pattern", "glob", "query"];

export function partialToolInput(buffer: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of PARTIAL_KEYS) {
    const m = new RegExp(`"${key}"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)"`).exec(buffer);
    if (!m) continue;
    try {
      out[key] = JSON.parse(`"${m[1]}"`);
    } catch {
      out[key] = m[1]!;
    }
  }
  return out;
}

export const TOOL_ARGS_UNREADABLE = (n: number): string =>
  `arguments illisibles (JSON invalide, ${n} car.) : appel non exécuté, renvoie-le avec des arguments JSON complets`;

export interface ParserHooks {
  text(t: string): void;
  mark(key: string): void;
  usage(u: any): void;
  streamDone(): void;
  error(e: Error): void;
  verbose: boolean;
}

export function feedSseText(state: SseParserState, text: string, cb: StreamCallbacks, hooks: ParserHooks): void {
  state.lineBuffer += text;
  const lines = state.lineBuffer.split("\n");
  state.lineBuffer = lines.pop() ?? "";
  for (const line of lines) {
    handleSseLine(state, line, cb, hooks);
    if (state.done) return;
  }
}

export function flushSseParser(state: SseParserState, cb: StreamCallbacks, hooks: ParserHooks): void {
  const rest = state.lineBuffer;
  state.lineBuffer = "";
  if (rest && !state.done) handleSseLine(state, rest, cb, hooks);
}

function resetBlock(state: SseParserState): void {
  state.currentBlockType = null;
  state.toolJsonBuffer = "";
  state.currentToolId = null;
  state.currentToolName = null;
  state.currentToolExtraContent = null;
}

function handleSseLine(state: SseParserState, raw: string, cb: StreamCallbacks, hooks: ParserHooks): void {
  const line = raw.trim();
  if (!line || line.startsWith(":") || !line.startsWith("data: ")) return;
  const data = line.slice(6);
  if (data === "[DONE]") {
    state.done = true;
    hooks.mark("stream_done");
    hooks.streamDone();
    return;
  }
  let ev: any;
  try {
    ev = JSON.parse(data);
  } catch {
    console.warn("[messageParser] JSON parse error, skipping line");
    return;
  }
  switch (ev?.type) {
    case "message_start":
      console.log(`[messageParser] message_start: id=${ev.message?.id ?? "unknown"}, model=${ev.message?.model ?? "unknown"}`);
      break;
    case "content_block_start": {
      const block = ev.content_block ?? {};
      state.currentBlockIndex = typeof ev.index === "number" ? ev.index : state.currentBlockIndex;
      state.currentBlockType = typeof block.type === "string" ? block.type : null;
      if (block.type === "text" && typeof block.text === "string" && block.text) hooks.text(block.text);
      if (block.type === "tool_use") {
        state.toolJsonBuffer = "";
        state.currentToolId = typeof block.id === "string" ? block.id : null;
        state.currentToolName = typeof block.name === "string" ? block.name : null;
        state.currentToolExtraContent = block.extra_content ?? null;
        if (state.currentToolId && state.currentToolName)
          cb.onToolUseStart?.({ id: state.currentToolId, name: state.currentToolName, input: {} });
      }
      break;
    }
    case "content_block_delta": {
      const d = ev.delta ?? {};
      if (d.type === "text_delta") {
        if (typeof d.text === "string") hooks.text(d.text);
      } else if (d.type === "input_json_delta") {
        if (typeof d.partial_json === "string") {
          state.toolJsonBuffer += d.partial_json;
          if (state.currentToolId && state.currentToolName && cb.onToolUseInputDelta) {
            const input = partialToolInput(state.toolJsonBuffer);
            if (Object.keys(input).length > 0)
              cb.onToolUseInputDelta({ id: state.currentToolId, name: state.currentToolName, input });
          }
        }
      } else console.log("[messageParser] delta type ignored:", d.type);
      break;
    }
    case "content_block_stop":
      if (state.currentBlockType === "tool_use") finishToolCall(state, cb);
      resetBlock(state);
      break;
    case "message_delta":
      if (ev.delta?.stop_reason != null) state.stopReason = ev.delta.stop_reason;
      break;
    case "message_stop":
      hooks.mark("message_stop");
      cb.onMessageStop(state.stopReason ?? undefined);
      break;
    case "usage_summary":
      console.log("[messageParser] usage_summary received:", JSON.stringify(ev.usage));
      hooks.usage(ev.usage);
      hooks.mark("usage_received");
      cb.onUsageSummary(ev.usage);
      break;
    case "grounding_metadata":
      cb.onGroundingMetadata?.(ev.metadata);
      break;
    case "codex_input_snapshot":
      if (Array.isArray(ev.input) && ev.input.every((i: unknown) => i !== null && typeof i === "object" && !Array.isArray(i)))
        cb.onCodexInputSnapshot?.(ev.input);
      break;
    case "thinking_start":
      hooks.mark("thinking_start");
      cb.onThinkingStart?.();
      break;
    case "thinking_delta":
    case "gemini_thinking_delta": {
      const t =
        typeof ev.text === "string" ? ev.text : typeof ev.delta === "string" ? ev.delta : typeof ev.delta?.text === "string" ? ev.delta.text : "";
      if (t) cb.onThinkingDelta?.(t);
      break;
    }
    case "thinking_stop":
      cb.onThinkingStop?.();
      break;
    case "gemini_thought_parts":
      if (typeof ev.signature === "string" && ev.signature) cb.onGeminiThoughtSignature?.(ev.signature);
      break;
    case "error": {
      const e = ev.error ?? {};
      const message = e.message || e.type || "Erreur backend inconnue";
      if (e.code === "cache_prefix_guard" && e.incident) hooks.error(new CachePrefixGuardError(message, e.incident));
      else hooks.error(new StreamError(message, typeof e.code === "number" ? e.code : undefined, typeof e.type === "string" ? e.type : undefined));
      state.done = true;
      break;
    }
    default:
      console.log("[messageParser] Unhandled event type:", ev?.type);
  }
}

function finishToolCall(state: SseParserState, cb: StreamCallbacks): void {
  const buf = state.toolJsonBuffer;
  const call: ToolCall = { id: state.currentToolId ?? "", name: state.currentToolName ?? "", input: {} };
  if (buf) {
    try {
      const parsed = JSON.parse(buf);
      call.input = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
    } catch {
      call.inputError = TOOL_ARGS_UNREADABLE(buf.length);
      console.error(`[messageParser] tool_use JSON illisible : ${call.name} (${buf.length} car.)`);
    }
  }
  if (state.currentToolExtraContent) call.extra_content = state.currentToolExtraContent;
  cb.onToolUse?.(call);
}

// ---- The attempt ----

function connectTimeoutText(host: string): string {
  return (
    `Timeout SSE 65s — aucun chunk reçu de ${host}.\n` +
    "Causes probables : un résultat d’outil volumineux bloque l’amont, le serveur reste muet, ou une build de développement vise un serveur local ; relance la requête ou change de modèle."
  );
}

export async function streamChat(
  url: string | null | undefined,
  apiKey: string,
  request: ChatRequest,
  callbacks: StreamCallbacks,
  abortController?: AbortController | null,
  extraHeaders?: Record<string, string> | null,
  fetchImpl?: FetchFn,
): Promise<void> {
  const clock = chatClock();
  const target = url ?? chatUrl();
  const host = hostOf(target);
  const controller = abortController ?? new AbortController();
  const t0 = clock.now();
  const epoch0 = Date.now();
  const since = () => clock.now() - t0;
  const marks: Record<string, number> = {};
  const mark = (key: string) => {
    const ms = since();
    marks[key] = ms;
    try {
      callbacks.onTimelineMark?.(key, ms);
    } catch {
      /* caller's view only */
    }
  };

  // 1.
  let outcome = "unknown" as StreamOutcome | "streaming";
  let usageCapture: UsageCapture = {};
  const interchunk = isInterchunkTimingEnabled();
  const decide = (o: StreamOutcome | "streaming") => {
    if (outcome === "unknown" || outcome === "streaming") outcome = o;
  };
  let timedOut = false;
  let connectTimer: unknown = null;
  let idleTimer: unknown = null;
  const state = newParserState();
  const chunkTimes: number[] = [];
  const gaps: number[] = [];
  const parseTimes: number[] = [];
  const textGaps: number[] = [];
  let textDeltas = 0;
  let lastTextAt: number | null = null;
  let gapsDelivered = false;
  let bytesStreamed = 0;
  let lastChunkAt = 0;
  let firstChunkSeen = false;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let diag: RequestDiagRecord | null = null;
  let timeoutAt: number | undefined;

  const report = (e: Error) => {
    try {
      callbacks.onError(e);
    } catch {
      /* caller's own failure */
    }
  };
  const deliverGaps = () => {
    if (gapsDelivered) return;
    gapsDelivered = true;
    try {
      callbacks.onInterchunkGaps?.(interchunk ? textGaps : [], textDeltas);
    } catch {
      /* view only */
    }
  };
  const guard = createRepetitionGuard();
  const hooks: ParserHooks = {
    verbose: !isPerfOn("perf_stream_reactivity"),
    text(t) {
      if (guard.stopped) return;
      if (textDeltas === 0) mark("first_text_delta");
      const now = since();
      if (lastTextAt != null) textGaps.push(now - lastTextAt);
      lastTextAt = now;
      textDeltas += 1;
      if (hooks.verbose) console.log(`[messageParser] text_delta len=${t.length}`);
      callbacks.onTextDelta(t);
      if (guard.push(t)) {
        state.done = true;
        decide("repetition_loop");
        report(new StreamError("Boucle de génération : le modèle répète le même passage (5 fois d'affilée) — génération arrêtée."));
      }
    },
    mark,
    usage(u) {
      usageCapture = captureUsage(u);
    },
    streamDone: deliverGaps,
    error: report,
  };

  // 2.-4.
  const prepared = prepareHistoryBody(request);
  mark("body_serialized");
  const json = prepared.body;
  const bytes = utf8Length(json);
  console.log(
    `[sseClient] POST → ${(bytes / 1024).toFixed(1)} KB, ~${Math.round(json.length / 3.5)} tokens estimés | messages=${
      Array.isArray(request.messages) ? request.messages.length : 0
    } | system=${typeof request.system === "string" ? request.system.length : 0} chars | tools=${
      Array.isArray(request.tools) ? request.tools.length : 0
    } | tool_choice=${request.tool_choice ? (typeof request.tool_choice === "string" ? request.tool_choice : JSON.stringify(request.tool_choice)) : "auto"} | model=${
      request.model ?? "?"
    } | transport=${request.transport ?? "default"}`,
  );
  try {
    callbacks.onPayloadBreakdown?.(payloadBreakdown(request));
  } catch {
    /* view only */
  }
  mark("diag_logged");

  // 5.-6.
  const baseEncode = makeBodyEncoder(target);
  let lastGzip = false;
  const encode: BodyEncoder = async (text) => {
    const e = await baseEncode(text);
    lastGzip = e.gzip;
    return e;
  };
  const encoded = await encode(json);
  try {
    diag = buildRequestDiag(request, json, encoded.bytes, encoded.gzip, prepared.diag);
  } catch {
    diag = null;
  }
  mark("request_built");

  const stopTimers = () => {
    if (connectTimer != null) clock.clearTimeout(connectTimer);
    if (idleTimer != null) clock.clearInterval(idleTimer);
    connectTimer = idleTimer = null;
  };

  try {
    // 7.
    connectTimer = clock.setTimeout(() => {
      connectTimer = null;
      if (firstChunkSeen) return;
      timedOut = true;
      decide("connect_timeout");
      timeoutAt = since();
      abortWithReason(controller, "connect_timeout");
      console.warn(`[sseClient] connection timeout ${CONNECT_TIMEOUT_MS}ms — backend ${host} muet`);
      report(new StreamError(connectTimeoutText(host)));
    }, CONNECT_TIMEOUT_MS);

    // 8.
    const headers: Record<string, string> = {
      "Content-Type": "application/json",
      Accept: "text/event-stream",
    };
    if (bearerAllowed(target)) headers.Authorization = "Bearer " + apiKey;
    else console.warn(`[sseClient] clé non envoyée : ${host} n’est ni en https ni en boucle locale`);
    if (encoded.gzip) headers["Content-Encoding"] = "gzip";
    Object.assign(headers, extraHeaders ?? {});
    mark("fetch_issued");
    noteSentSize(encoded.bytes);
    const baseFetch: FetchFn = fetchImpl ?? ((i, o) => auditedShellFetch(i, o));
    const send = withHistoryDelta(prepared, baseFetch, encode);
    const pending = send(target, { method: "POST", headers, body: encoded.body, signal: controller.signal });
    try {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        mark("loop_free");
        ch.port1.close();
      };
      ch.port2.postMessage(0);
    } catch {
      /* no message channel */
    }

    let res: Response;
    try {
      res = await pending;
    } catch (err) {
      if (!timedOut) {
        if (controller.signal.aborted || (err as Error)?.name === "AbortError") {
          const reason = abortReasonOf(controller) ?? "unknown_internal";
          if (isQuietAbortReason(reason)) decide("aborted_user");
          else {
            decide("aborted_internal");
            report(new StreamError(`Abort SSE non utilisateur pendant la connexion (${reason}) — abort interne.`));
          }
        } else {
          decide("network_error");
          report(new StreamError(`Erreur réseau : impossible de contacter le serveur (${(err as Error)?.message ?? String(err)})`));
        }
      }
      return;
    }

    // 9.-10.
    mark("headers_received");
    recordUploadSample(encoded.bytes, marks.headers_received! - marks.fetch_issued!);
    updateGzipOrigin(target, res);
    if (lastGzip && (res.status === 400 || res.status === 415)) gzipOrigins.delete(originOf(target));

    // 11.
    if (res.status < 200 || res.status > 299) {
      stopTimers();
      decide(`http_${res.status}`);
      let body = "";
      try {
        body = await res.text();
      } catch {
        body = "";
      }
      report(new StreamError(httpErrorText(res.status, body), res.status));
      return;
    }
    // 12.
    if (!res.body) {
      stopTimers();
      decide("no_body");
      report(new StreamError("Reponse sans body — streaming impossible"));
      return;
    }

    // 13.
    reader = res.body.getReader();
    const decoder = new TextDecoder("utf-8");
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const now = since();
        if (!firstChunkSeen) {
          firstChunkSeen = true;
          if (connectTimer != null) clock.clearTimeout(connectTimer);
          connectTimer = null;
          mark("first_chunk");
          if (timedOut) return;
          decide("streaming");
          idleTimer = clock.setInterval(() => {
            if (state.done) {
              if (idleTimer != null) clock.clearInterval(idleTimer);
              idleTimer = null;
              return;
            }
            const limit = state.currentBlockType === "tool_use" ? IDLE_TOOL_TIMEOUT_MS : IDLE_TIMEOUT_MS;
            if (since() - lastChunkAt > limit) {
              timedOut = true;
              decide("idle_timeout");
              if (idleTimer != null) clock.clearInterval(idleTimer);
              idleTimer = null;
              console.warn(`[sseClient] idle timeout ${limit}ms — aucun chunk reçu depuis le dernier`);
              abortWithReason(controller, "idle_timeout");
              report(
                new StreamError(
                  `Stream silencieux ${limit / 1000}s — aucun octet reçu de ${host} pendant la génération. Cause fréquente : arguments d'outil volumineux tamponnés en amont, ou connexion gelée. Relance la requête.`,
                ),
              );
            }
          }, IDLE_CHECK_MS);
        } else if (interchunk) gaps.push(now - lastChunkAt);
        chunkTimes.push(now);
        lastChunkAt = now;
        bytesStreamed += value.length;
        const p0 = clock.now();
        feedSseText(state, decoder.decode(value, { stream: true }), callbacks, hooks);
        if (interchunk) parseTimes.push(clock.now() - p0);
        if (state.done) break;
      }
      if (!state.done) {
        feedSseText(state, decoder.decode(), callbacks, hooks);
        flushSseParser(state, callbacks, hooks);
      }
      if (!state.done) {
        state.done = true;
        if (outcome === "streaming") {
          decide("eof_without_done");
          report(new StreamError("Stream fermé sans signal de fin ([DONE]/message_stop) — réponse potentiellement tronquée."));
        }
      }
      if (outcome === "streaming") {
        outcome = "ok";
        commitHistoryBase(request);
      }
    } catch (err) {
      if (timedOut) return;
      if (controller.signal.aborted || (err as Error)?.name === "AbortError") {
        const reason = abortReasonOf(controller) ?? "unknown_internal";
        if (isQuietAbortReason(reason)) decide("aborted_user");
        else if (outcome === "streaming") {
          decide("aborted_internal");
          report(new StreamError(`Abort SSE non utilisateur pendant le streaming (${reason}) — abort interne.`));
        }
      } else {
        decide("stream_error");
        report(new StreamError(`Erreur pendant le streaming : ${(err as Error)?.message ?? String(err)}`));
      }
    }
  } finally {
    stopTimers();
    if (reader) await drainAndRelease(reader);
    if (outcome !== "ok") dropPendingHistoryBase(request);
    const net = collectNetMarks(target, epoch0, Date.now());
    if (net) {
      if (diag) diag.net_marks = net;
      for (const [k, v] of Object.entries(net)) {
        marks[k] = v;
        try {
          callbacks.onTimelineMark?.(k, v);
        } catch {
          /* view only */
        }
      }
    }
    if (outcome === "streaming") outcome = "unknown";
    try {
      callbacks.onFinish?.(outcome as StreamOutcome);
    } catch {
      /* never escapes */
    }
    deliverGaps();
    writeDiagnostics({
      diag,
      outcome: outcome as StreamOutcome,
      abortReason: String(outcome).startsWith("aborted_") ? (abortReasonOf(controller) ?? "unknown_internal") : undefined,
      target,
      total: since(),
      marks,
      timeoutAt,
      chunkTimes,
      gaps,
      parseTimes: interchunk ? parseTimes : null,
      bytesStreamed,
      usage: usageCapture,
      interchunk,
    });
    try {
      callbacks.onDone();
    } catch {
      /* caller's own failure */
    }
  }
}

async function drainAndRelease(reader: ReadableStreamDefaultReader<Uint8Array>): Promise<void> {
  const deadline = Date.now() + DRAIN_MS;
  try {
    for (;;) {
      const left = deadline - Date.now();
      if (left <= 0) break;
      const r = await Promise.race([
        reader.read(),
        new Promise<null>((resolve) => setTimeout(() => resolve(null), left)),
      ]);
      if (r === null || r.done) break;
    }
  } catch {
    /* already failed */
  }
  try {
    await reader.cancel();
  } catch {
    /* ignore */
  }
  try {
    reader.releaseLock();
  } catch {
    /* ignore */
  }
}

interface DiagInput {
  diag: RequestDiagRecord | null;
  outcome: StreamOutcome;
  abortReason: string | undefined;
  target: string;
  total: number;
  marks: Record<string, number>;
  timeoutAt: number | undefined;
  chunkTimes: number[];
  gaps: number[];
  parseTimes: number[] | null;
  bytesStreamed: number;
  usage: UsageCapture;
  interchunk: boolean;
}

const round = (v: number | undefined): number | undefined => (v === undefined ? undefined : Math.round(v));

function writeDiagnostics(d: DiagInput): void {
  try {
    const summary = interchunkSummary(d.gaps, d.chunkTimes.length, d.parseTimes);
    const streamDur = d.chunkTimes.length >= 2 ? d.chunkTimes[d.chunkTimes.length - 1]! - d.chunkTimes[0]! : 0;
    const common = { ...(d.diag ?? {}), flavor: "public", slot: 0, api_base: hostOf(d.target) };
    const entry: Record<string, unknown> = { ...common, outcome: d.outcome };
    if (d.abortReason !== undefined) entry.abort_reason = d.abortReason;
    const times: Record<string, number | undefined> = {
      total_ms: round(d.total),
    };
    Object.assign(entry, times, { client_clock: "sse_attempt_start" });
    const opt = (k: string, v: number | undefined) => {
      if (v !== undefined) entry[k] = Math.round(v);
    };
    opt("t_request_built_ms", d.marks.request_built);
    opt("t_fetch_issued_ms", d.marks.fetch_issued);
    opt("app_prepare_ms", d.marks.fetch_issued);
    opt("t_headers_ms", d.marks.headers_received);
    opt("t_first_chunk_ms", d.marks.first_chunk);
    opt("t_timeout_ms", d.timeoutAt);
    Object.assign(entry, summary, {
      stream_dur_ms: Math.round(streamDur),
      bytes_streamed: d.bytesStreamed,
      ...d.usage,
      interchunk_timing_enabled: d.interchunk,
    });
    const last = {
      ...common,
      outcome: d.outcome,
      total_ms: Math.round(d.total),
      t_first_chunk_ms: d.marks.first_chunk !== undefined ? Math.round(d.marks.first_chunk) : null,
      n_chunks: d.chunkTimes.length,
      bytes_streamed: d.bytesStreamed,
      stream_dur_ms: Math.round(streamDur),
      interchunk_timing_enabled: d.interchunk,
      chunk_offsets_ms: d.interchunk ? d.chunkTimes.map((t) => Math.round(t)) : [],
      inter_gaps_ms: d.interchunk ? d.gaps.map((g) => Math.round(g)) : [],
    };
    void (async () => {
      try {
        await invoke("append_sse_diag", { entry });
      } catch {
        /* diagnostics never change the attempt */
      }
      try {
        await invoke("set_sse_diag_last", { entry: last });
      } catch {
        /* idem */
      }
    })();
  } catch {
    /* idem */
  }
}
