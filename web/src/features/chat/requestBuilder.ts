// The one place where a conversation turn becomes a wire request: every field of the body with
// its rule, the call with retries, and on the way back usage, cost and latency on the tab's
// last assistant message and in the session state.
import { invoke } from "$lib/bridge";
import { chatUrl, isPerfOn } from "./env";
import { markHistoryDeltaEligible } from "./historyDelta";
import { reasoningEffortFor } from "./reasoning";
import { streamChatWithRetry } from "./retry";
import { CachePrefixGuardError, abortReasonOf, type ChatRequest, type StreamCallbacks, type StreamOutcome } from "./streamChat";
import { roundLatencyTracker, simpleSplit, srvMarksOf, type RoundLatencySplit } from "./diagnostics";
import { DESKTOP_VERSION, type ChatFinishReason } from "./records";
import { ports, priceEntryFor, type ChatStoreLike, type PriceEntry } from "./ports";
import { normalizeUsage, type NormalizedUsage } from "./usage";
import { reviewerConversation } from "./reviewer";

export { normalizeUsage, type NormalizedUsage } from "./usage";
export { setReviewerLookup, reviewerConversation } from "./reviewer";

export interface CatalogueModel {
  id: string;
  max_output_tokens?: number;
  supports_temperature?: boolean;
  ok_codex?: boolean;
  reasoning_levels?: string[];
  [k: string]: unknown;
}

type Base = Omit<StreamCallbacks, "onUsageSummary" | "onFinish">;

export interface ChatSendInput extends Base {
  apiKey: string;
  model: string;
  convId?: string;
  messageIndex: number;
  messages: unknown[];
  system?: string;
  userContext?: string;
  tools?: readonly unknown[];
  toolChoice?: unknown;
  availableModels: readonly CatalogueModel[];
  codexEnabled: boolean;
  beforeSend?: () => Promise<void>;
  abortController?: AbortController;
  onUsageSummary: (usage: NormalizedUsage, raw: any) => void;
  onFinish?: (reason: ChatFinishReason, outcome: StreamOutcome) => void;
}

export const usesCodexRouting = (model: string, codexEnabled: boolean, catalogue: readonly CatalogueModel[]): boolean => {
  if (!codexEnabled) return false;
  const entry = catalogue.find((m) => m.id === model);
  return !entry || entry.ok_codex === true;
};

export function buildChatRequest(input: ChatSendInput): ChatRequest {
  const entry = input.availableModels.find((m) => m.id === input.model);
  const codex = usesCodexRouting(input.model, input.codexEnabled, input.availableModels);
  const hasTools = Array.isArray(input.tools);
  const body: ChatRequest = {
    messages: input.messages,
    model: input.model,
    max_tokens: typeof entry?.max_output_tokens === "number" && entry.max_output_tokens > 0 ? entry.max_output_tokens : 32768,
    stream: true,
    system: input.system || ports.defaultSystem,
  };
  if (hasTools && input.userContext) body.user_context = input.userContext;
  body.temperature = entry?.supports_temperature === false ? null : 1;
  body.tools = hasTools ? input.tools : null;
  if (hasTools && input.tools!.length > 0 && input.toolChoice !== undefined) body.tool_choice = input.toolChoice;
  body.disable_server_tools = !hasTools || (!!input.convId && reviewerConversation(input.convId));
  body.disable_server_context = !hasTools;
  body.cache_mode = "short_cache";
  body.conv_id = input.convId;
  body.message_index = input.messageIndex;
  body.client_version = DESKTOP_VERSION;
  body.use_local_prompt = true;
  body.dev_cache_guard = false;
  body.connection_test = false;
  body.web_search = hasTools;
  if (codex) {
    body.transport = "codex";
    if (ports.getSetting("zentrova.codexServiceTier") === "priority") body.codex_service_tier = "priority";
  }
  const effort = reasoningEffortFor(input.convId, codex);
  if (effort !== undefined) body.reasoning_effort = effort;
  return body;
}

export function costFromPrices(u: NormalizedUsage, p: PriceEntry): number {
  return (
    (u.tok_in * p.input + u.tok_cr * p.cached_input + u.tok_cw * p.input + (u.reasoning_tokens ?? 0) * p.output + u.tok_out * p.output) /
    1_000_000
  );
}

export function finishReasonOf(outcome: StreamOutcome, controller: AbortController | undefined): ChatFinishReason {
  if (outcome === "ok") return "completed";
  if (outcome === "aborted_user") {
    const reason = abortReasonOf(controller);
    if (reason === "connect_timeout" || reason === "idle_timeout") return reason;
    if (reason === "stall_recovery") return "internal_abort";
    return "user_interrupted";
  }
  if (outcome === "aborted_internal") return "internal_abort";
  if (["eof_without_done", "connect_timeout", "idle_timeout", "network_error", "stream_error", "no_body"].includes(outcome))
    return outcome as ChatFinishReason;
  if (outcome.startsWith("http_")) return "http_error";
  return "unknown";
}

let inFlight = 0;
export const chatInFlightCount = {
  increment(): number {
    return inFlight++;
  },
  decrement(): void {
    inFlight = Math.max(0, inFlight - 1);
  },
  get value(): number {
    return inFlight;
  },
};

function storeFor(convId: string | undefined): ChatStoreLike | null {
  return (convId ? ports.tabs.getStoreByConvId(convId) : ports.tabs.getActiveStore()) ?? null;
}

function lastAssistantIndex(messages: any[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]?.type === "assistant") return i;
  return -1;
}

function patchLastAssistant(store: ChatStoreLike, patch: (m: any) => any): boolean {
  const idx = lastAssistantIndex(store.messages);
  if (idx < 0) return false;
  const next = store.messages.slice();
  next[idx] = patch(next[idx]);
  store.messages = next;
  return true;
}

interface CallMarks {
  fetch_issued?: number;
  headers_received?: number;
  usage_received?: number;
  first_chunk?: number;
}

async function recordUsage(
  input: ChatSendInput,
  raw: any,
  marks: CallMarks,
  startedAt: number,
  codex: boolean,
  inflight: number,
): Promise<void> {
  const srv = srvMarksOf(raw);
  const completed = {
    ...raw,
    client_total_ms: marks.usage_received ?? Date.now() - startedAt,
    ...(marks.first_chunk !== undefined ? { client_ttfc_ms: marks.first_chunk } : {}),
    client_app_prepare_ms: marks.fetch_issued,
    client_split: simpleSplit(marks.fetch_issued, marks.headers_received, marks.usage_received, srv),
  };
  const convId = input.convId;
  const store = storeFor(convId);
  if (convId && !store) {
    console.warn("[chat] recordUsage: no tab owns convId, dropping usage");
    return;
  }
  if (!store || !Array.isArray(store.messages)) {
    console.warn("[chat] recordUsage: no store or no messages array");
    return;
  }
  const idx = lastAssistantIndex(store.messages);
  if (idx < 0) {
    console.warn(`[chat] recordUsage: no assistant message found in store.messages (len=${store.messages.length})`);
    return;
  }
  const usage = normalizeUsage(raw);
  const msg = store.messages[idx];
  const model: string = msg.modelUsed ?? store.selectedModel ?? input.model;
  const prices = priceEntryFor(model);
  const costUsd = typeof raw?.cost_usd === "number" ? raw.cost_usd : prices ? costFromPrices(usage, prices) : 0;
  console.log(
    "[chat] recordUsage:",
    JSON.stringify({ lastAssistantIdx: idx, model, hasPrices: !!prices, backendCostUsd: raw?.cost_usd, usage, costUsd }),
  );
  const total: number | undefined =
    typeof completed.client_total_ms === "number" ? completed.client_total_ms : typeof raw?.duration_ms === "number" ? raw.duration_ms : undefined;
  patchLastAssistant(store, (m) => {
    const measured = typeof completed.client_ttfc_ms === "number";
    const roundLatency =
      total === undefined
        ? m.roundLatency
        : {
            side: typeof completed.client_total_ms === "number" ? "client" : "backend",
            totalMs: total,
            ttfcStatus: measured ? "measured" : "unmeasured",
            inflight,
            transport: codex ? "codex" : "sse",
            split: completed.client_split,
            appPrepareMs: completed.client_app_prepare_ms,
            ...(measured ? { ttfcMs: completed.client_ttfc_ms, streamingMs: Math.max(0, total - completed.client_ttfc_ms) } : {}),
          };
    return {
      ...m,
      usage,
      prices: prices ?? null,
      costUsd,
      modelUsed: model,
      transportUsed: codex ? "codex" : "sse",
      contextLimit: ports.contextLimit(model, !!store.codexEnabled),
      roundDurationMs: completed.client_total_ms ?? raw?.duration_ms ?? m.roundDurationMs,
      roundLatency,
      turnTiming:
        m.turnTiming ??
        (typeof raw?.duration_ms === "number"
          ? { totalMs: raw.duration_ms, llmMs: raw.duration_ms, systemMs: 0, waitMs: 0, clientMs: 0, rounds: 1, toolCount: 0 }
          : undefined),
      receivedAt: m.receivedAt ?? Date.now(),
    };
  });
  if (convId) {
    const op = {
      operation: "add_usage_round",
      request_id: typeof raw?.request_id === "string" ? raw.request_id : null,
      model,
      tok_in: usage.tok_in,
      tok_out: usage.tok_out,
      tok_cr: usage.tok_cr,
      tok_cw: usage.tok_cw,
      context_tokens: usage.tok_in + usage.tok_cr + usage.tok_cw,
      cost_usd: costUsd,
      duration_ms: typeof raw?.duration_ms === "number" ? Math.round(raw.duration_ms) : null,
    };
    try {
      await invoke("session_state_update", { convId, op });
    } catch (err) {
      console.warn("[chat] session_state add_usage_round failed:", err);
    }
  }
}

function askCachePrefixDecision(convId: string | undefined, incident: any): Promise<string> {
  const store = convId ? ports.tabs.getStoreByConvId(convId) : null;
  if (!store) return Promise.resolve("cancel");
  return new Promise((resolve) => {
    const pending = {
      incident,
      resolve: (answer: string) => {
        if (store.pendingCachePrefixGuard === pending) store.pendingCachePrefixGuard = null;
        resolve(answer);
      },
    };
    store.pendingCachePrefixGuard = pending;
  });
}

export async function sendChatMessage(input: ChatSendInput): Promise<void> {
  // 1.
  const body = buildChatRequest(input);
  markHistoryDeltaEligible(body);
  const codex = body.transport === "codex";
  const marks: CallMarks = {};
  let startedAt = Date.now();
  let inflight = 0;
  const tracker = roundLatencyTracker((split: RoundLatencySplit) => {
    const store = storeFor(input.convId);
    if (store) patchLastAssistant(store, (m) => (m.roundLatency ? { ...m, roundLatency: { ...m.roundLatency, split } } : m));
  });

  // 2.
  const wrapped = (holdEnd: boolean, guardSink: { error: CachePrefixGuardError | null }): StreamCallbacks => ({
    ...input,
    onTimelineMark: (key, ms) => {
      if (key === "request_built") {
        delete marks.fetch_issued;
        delete marks.headers_received;
        delete marks.usage_received;
      }
      if (key === "fetch_issued" || key === "headers_received" || key === "usage_received" || key === "first_chunk") marks[key] = ms;
      tracker.mark(key, ms);
      input.onTimelineMark?.(key, ms);
    },
    onPayloadBreakdown: (breakdown) => {
      const store = storeFor(input.convId);
      if (!store) return;
      try {
        patchLastAssistant(store, (m) => ({ ...m, payloadBreakdown: breakdown }));
      } catch (err) {
        console.warn("[chat] payloadBreakdown:", err);
      }
      input.onPayloadBreakdown?.(breakdown);
    },
    onUsageSummary: (raw) => {
      tracker.srv(srvMarksOf(raw));
      void recordUsage(input, raw, { ...marks }, startedAt, codex, inflight).catch((err) => console.warn("[chat] recordUsage:", err));
      input.onUsageSummary(normalizeUsage(raw), raw);
    },
    onFinish: (outcome) => input.onFinish?.(finishReasonOf(outcome, input.abortController), outcome),
    onError: (err) => {
      if (holdEnd && err instanceof CachePrefixGuardError) guardSink.error = err;
      else input.onError(err);
    },
    onDone: () => {
      if (!holdEnd) input.onDone();
    },
  });

  // 3.
  if (input.beforeSend) await input.beforeSend();

  // 4.
  const sink = { error: null as CachePrefixGuardError | null };
  inflight = chatInFlightCount.increment();
  startedAt = Date.now();
  try {
    await streamChatWithRetry(chatUrl(), input.apiKey, body, wrapped(true, sink), input.abortController ?? null, null);
  } finally {
    chatInFlightCount.decrement();
  }
  // 5.
  if (!sink.error) {
    input.onDone();
    return;
  }
  // 6.
  const answer = await askCachePrefixDecision(input.convId, sink.error.incident);
  if (answer !== "force") {
    input.onError(sink.error);
    input.onDone();
    return;
  }
  // 7.
  body.force_cache_prefix_incident = sink.error.incident?.incident_id;
  inflight = chatInFlightCount.increment();
  startedAt = Date.now();
  try {
    await streamChatWithRetry(chatUrl(), input.apiKey, body, wrapped(false, sink), input.abortController ?? null, null);
  } finally {
    chatInFlightCount.decrement();
  }
}

/** `perf_model_image_downscale` decides whether large images are reduced before sending. */
export const imageDownscaleOn = (): boolean => isPerfOn("perf_model_image_downscale");
