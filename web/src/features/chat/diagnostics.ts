// What each chat attempt leaves behind to explain slow or broken replies: the request record,
// chunk timing, the web view's network marks, server marks and the latency split.
import { storageGet, storageSet } from "./env";
import type { HistoryDiag } from "./historyDelta";
import { utf8Length } from "./historyDelta";

export const INTERCHUNK_KEY = "zentrova.interchunkTiming.enabled";

export const isInterchunkTimingEnabled = (): boolean => storageGet(INTERCHUNK_KEY) !== "0";
export function setInterchunkTimingEnabled(on: boolean): void {
  storageSet(INTERCHUNK_KEY, on ? "1" : "0");
}
try {
  const w = globalThis as unknown as Record<string, unknown>;
  w.__setInterchunkTimingEnabled = (on: boolean) => setInterchunkTimingEnabled(!!on);
  w.__isInterchunkTimingEnabled = () => isInterchunkTimingEnabled();
} catch {
  /* no window */
}

export interface ToolResultDiag {
  tool_use_id: string;
  bytes: number;
  is_error: boolean;
}

export interface RequestDiagRecord {
  conv_id: unknown;
  message_index: unknown;
  model: string | null;
  transport: string;
  payload_kb: number;
  payload_bytes: number;
  payload_sent_bytes: number;
  payload_gzip: boolean;
  history: HistoryDiag;
  approx_tokens: number;
  msg_count: number;
  system_chars: number;
  tools_count: number;
  tool_result_count: number;
  tool_result_total_bytes: number;
  tool_results: ToolResultDiag[];
  net_marks?: Record<string, number>;
}

export function buildRequestDiag(
  request: Record<string, any>,
  json: string,
  sentBytes: number,
  gzip: boolean,
  history: HistoryDiag,
): RequestDiagRecord {
  const bytes = utf8Length(json);
  const tool_results: ToolResultDiag[] = [];
  const messages: any[] = Array.isArray(request.messages) ? request.messages : [];
  for (const m of messages)
    if (Array.isArray(m?.content))
      for (const b of m.content)
        if (b?.type === "tool_result")
          tool_results.push({
            tool_use_id: typeof b.tool_use_id === "string" ? b.tool_use_id : "?",
            bytes: typeof b.content === "string" ? utf8Length(b.content) : 0,
            is_error: b.is_error === true,
          });
  return {
    conv_id: request.conv_id ?? null,
    message_index: request.message_index ?? null,
    model: typeof request.model === "string" ? request.model : null,
    transport: typeof request.transport === "string" ? request.transport : "default",
    payload_kb: Math.round((bytes / 1024) * 10) / 10,
    payload_bytes: bytes,
    payload_sent_bytes: sentBytes,
    payload_gzip: gzip,
    history,
    approx_tokens: Math.round(json.length / 3.5),
    msg_count: messages.length,
    system_chars: typeof request.system === "string" ? request.system.length : 0,
    tools_count: Array.isArray(request.tools) ? request.tools.length : 0,
    tool_result_count: tool_results.length,
    tool_result_total_bytes: tool_results.reduce((a, t) => a + t.bytes, 0),
    tool_results,
  };
}

export interface UsageCapture {
  output_tokens?: number;
  backend_ttfc_ms?: number;
  backend_duration_ms?: number;
  srv_marks?: Array<[string, number]>;
  srv_auth_ms?: number;
  srv_pre_ms?: number;
  srv_post_ms?: number;
  service_tier_requested?: string | null;
  service_tier_returned?: string | null;
}

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function captureUsage(usage: any): UsageCapture {
  const c: UsageCapture = {};
  if (!usage || typeof usage !== "object") return c;
  if (num(usage.output_tokens)) c.output_tokens = usage.output_tokens;
  if (num(usage.ttfc_ms)) c.backend_ttfc_ms = Math.round(usage.ttfc_ms);
  if (num(usage.duration_ms)) c.backend_duration_ms = Math.round(usage.duration_ms);
  const marks = srvMarksOf(usage);
  if (marks.length) c.srv_marks = marks;
  for (const k of ["srv_auth_ms", "srv_pre_ms", "srv_post_ms"] as const) if (num(usage[k])) c[k] = usage[k];
  if (usage.service_tier_requested === null || usage.service_tier_requested === "priority")
    c.service_tier_requested = usage.service_tier_requested;
  if (usage.service_tier_returned === null || typeof usage.service_tier_returned === "string")
    c.service_tier_returned = usage.service_tier_returned;
  return c;
}

export function srvMarksOf(usage: any): Array<[string, number]> {
  const raw = usage?.srv_marks;
  if (!Array.isArray(raw)) return [];
  return raw.filter((p): p is [string, number] => Array.isArray(p) && typeof p[0] === "string" && num(p[1]));
}

// ---- Inter-chunk summary ----

export interface InterchunkSummary {
  n_chunks: number;
  n_gaps: number;
  gap_mean_ms: number | null;
  gap_std_ms: number | null;
  gap_p0_ms: number | null;
  gap_p10_ms: number | null;
  gap_p25_ms: number | null;
  gap_p50_ms: number | null;
  gap_p75_ms: number | null;
  gap_p90_ms: number | null;
  gap_p100_ms: number | null;
  gap_max_at_chunk: number | null;
  gaps_over_1s: number;
  gaps_over_5s: number;
  sum_gaps_over_1s_ms: number;
  sum_parse_ms: number | null;
  parse_p50_ms: number | null;
  parse_p90_ms: number | null;
  worst_gap_ms: number | null;
  worst_gap_segment: "frontend" | "upstream" | null;
  attribution_mode: string | null;
}

const r1 = (v: number): number => Math.round(v * 10) / 10;

function percentile(sorted: number[], q: number): number {
  if (sorted.length === 1) return sorted[0]!;
  const pos = q * (sorted.length - 1);
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo]! + (sorted[hi]! - sorted[lo]!) * (pos - lo);
}

/** `parse[i]` is the parse time of chunk i; gap i separates chunk i and chunk i + 1. */
export function interchunkSummary(gaps: number[], nChunks: number, parse: number[] | null): InterchunkSummary {
  const withParse = parse && parse.length > 0 ? parse : null;
  const sortedParse = withParse ? [...withParse].sort((a, b) => a - b) : null;
  const s: InterchunkSummary = {
    n_chunks: nChunks,
    n_gaps: gaps.length,
    gap_mean_ms: null,
    gap_std_ms: null,
    gap_p0_ms: null,
    gap_p10_ms: null,
    gap_p25_ms: null,
    gap_p50_ms: null,
    gap_p75_ms: null,
    gap_p90_ms: null,
    gap_p100_ms: null,
    gap_max_at_chunk: null,
    gaps_over_1s: 0,
    gaps_over_5s: 0,
    sum_gaps_over_1s_ms: 0,
    sum_parse_ms: sortedParse ? r1(sortedParse.reduce((a, b) => a + b, 0)) : null,
    parse_p50_ms: sortedParse ? r1(percentile(sortedParse, 0.5)) : null,
    parse_p90_ms: sortedParse ? r1(percentile(sortedParse, 0.9)) : null,
    worst_gap_ms: null,
    worst_gap_segment: null,
    attribution_mode: sortedParse ? "frontend_only_2way" : null,
  };
  if (gaps.length === 0) return s;
  const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
  const std = Math.sqrt(gaps.reduce((a, g) => a + (g - mean) ** 2, 0) / gaps.length);
  const sorted = [...gaps].sort((a, b) => a - b);
  let maxIdx = 0;
  gaps.forEach((g, i) => {
    if (g > gaps[maxIdx]!) maxIdx = i;
  });
  Object.assign(s, {
    gap_mean_ms: r1(mean),
    gap_std_ms: r1(std),
    gap_p0_ms: r1(percentile(sorted, 0)),
    gap_p10_ms: r1(percentile(sorted, 0.1)),
    gap_p25_ms: r1(percentile(sorted, 0.25)),
    gap_p50_ms: r1(percentile(sorted, 0.5)),
    gap_p75_ms: r1(percentile(sorted, 0.75)),
    gap_p90_ms: r1(percentile(sorted, 0.9)),
    gap_p100_ms: r1(percentile(sorted, 1)),
    gap_max_at_chunk: maxIdx + 2,
    gaps_over_1s: gaps.filter((g) => g > 1000).length,
    gaps_over_5s: gaps.filter((g) => g > 5000).length,
    sum_gaps_over_1s_ms: r1(gaps.filter((g) => g > 1000).reduce((a, b) => a + b, 0)),
    worst_gap_ms: r1(gaps[maxIdx]!),
  });
  if (withParse) {
    const before = withParse[maxIdx] ?? 0;
    s.worst_gap_segment = before >= gaps[maxIdx]! / 2 ? "frontend" : "upstream";
  }
  return s;
}

// ---- Web-view network marks ----

let resourceBufferRaised = false;

export function collectNetMarks(url: string, attemptStartEpoch: number, nowEpoch: number): Record<string, number> | null {
  const perf = globalThis.performance as Performance | undefined;
  if (!perf || typeof perf.getEntriesByType !== "function") return null;
  try {
    if (!resourceBufferRaised && typeof perf.setResourceTimingBufferSize === "function") {
      perf.setResourceTimingBufferSize(2000);
      resourceBufferRaised = true;
    }
    const origin = perf.timeOrigin ?? 0;
    const abs = new URL(url, globalThis.location?.href ?? "http://localhost/").href;
    const entries = perf.getEntriesByType("resource") as PerformanceResourceTiming[];
    let best: PerformanceResourceTiming | null = null;
    for (const e of entries) {
      if (e.name !== abs) continue;
      const start = origin + e.startTime;
      const end = origin + e.responseEnd;
      if (start < attemptStartEpoch - 1 || end > nowEpoch + 1) continue;
      if (!best || Math.abs(nowEpoch - end) < Math.abs(nowEpoch - (origin + best.responseEnd))) best = e;
    }
    if (entries.length > 1500 && typeof perf.clearResourceTimings === "function") perf.clearResourceTimings();
    if (!best || !(best.requestStart > 0) || best.responseStart < best.requestStart) return null;
    const rel = (t: number) => origin + t - attemptStartEpoch;
    const marks: Record<string, number> = {
      net_start: rel(best.startTime),
      net_request_start: rel(best.requestStart),
      net_response_start: rel(best.responseStart),
      net_response_end: rel(best.responseEnd),
    };
    if (best.domainLookupEnd > best.domainLookupStart) {
      marks.net_dns_start = rel(best.domainLookupStart);
      marks.net_dns_end = rel(best.domainLookupEnd);
    }
    if (best.connectEnd > best.connectStart) {
      marks.net_connect_start = rel(best.connectStart);
      marks.net_connect_end = rel(best.connectEnd);
    }
    if (best.secureConnectionStart > 0) marks.net_secure_start = rel(best.secureConnectionStart);
    return marks;
  } catch {
    return null;
  }
}

// ---- Latency split ----

export type SegmentKind = "app" | "net" | "backend" | "provider" | "unmeasured";

export interface LatencySegment {
  key: string;
  label: string;
  kind: SegmentKind;
  startMs: number;
  endMs: number;
  assumed: boolean;
}

export interface LatencyStamp {
  key: string;
  label: string;
  source: "app" | "webview" | "serveur";
  ms: number;
  assumed?: boolean;
}

export interface RoundLatencySplit {
  appMs: number;
  netMs: number;
  serverMs: number;
  providerMs: number;
  unmeasuredMs: number;
  call: { marks: Record<string, number>; srv: Array<[string, number]> };
  providerTtfbMs?: number;
  segments: LatencySegment[];
  stamps: LatencyStamp[];
}

export const CLIENT_STAMPS: Array<[string, string, "app" | "webview"]> = [
  ["body_serialized", "corps sérialisé", "app"],
  ["diag_logged", "diagnostics posés (empreinte, ventilation)", "app"],
  ["request_built", "requête prête (gzip compris)", "app"],
  ["fetch_issued", "fetch() appelé", "app"],
  ["loop_free", "thread libre après fetch()", "app"],
  ["net_start", "départ de la requête", "webview"],
  ["net_dns_start", "DNS", "webview"],
  ["net_dns_end", "DNS résolu", "webview"],
  ["net_connect_start", "connexion TCP", "webview"],
  ["net_secure_start", "TLS", "webview"],
  ["net_connect_end", "connecté", "webview"],
  ["net_request_start", "requête envoyée", "webview"],
  ["net_response_start", "en-têtes reçus", "webview"],
  ["headers_received", "en-têtes vus par l’app", "app"],
  ["first_chunk", "1ᵉʳ paquet lu", "app"],
  ["net_response_end", "dernier octet reçu", "webview"],
  ["stream_done", "fin du flux vue par l’app", "app"],
];

export const SERVER_STAMPS: Record<string, string> = {
  preflight_received: "pré-vol CORS reçu",
  preflight_answered: "pré-vol CORS répondu",
  request_received: "requête reçue",
  auth_user_loaded: "utilisateur chargé",
  response_start: "en-têtes envoyés",
  iter_1_provider_call: "fournisseur appelé",
  iter_1_provider_headers: "fournisseur : en-têtes",
  iter_1_first_token: "fournisseur : 1ᵉʳ token",
  iter_1_stream_done: "fournisseur : flux fini",
  usage_emit: "bilan émis",
  done_sent: "[DONE] envoyé",
};

/** The simple split stored as `client_split` of the usage. */
export function simpleSplit(
  fetchIssued: number | undefined,
  headersReceived: number | undefined,
  total: number | undefined,
  srv: Array<[string, number]>,
): { appMs: number; netMs: number; serverMs: number; providerMs: number; providerTtfbMs?: number } | null {
  const first = (re: RegExp) => srv.find(([k]) => re.test(k))?.[1];
  const last = (re: RegExp) => [...srv].reverse().find(([k]) => re.test(k))?.[1];
  const responseStart = first(/^response_start$/);
  const providerCall = first(/^iter_\d+_provider_call$/);
  const streamDone = last(/^iter_\d+_stream_done$/);
  if (fetchIssued == null || headersReceived == null || total == null) return null;
  if (responseStart == null || providerCall == null || streamDone == null) return null;
  const net = headersReceived - fetchIssued - responseStart;
  const provider = streamDone - providerCall;
  const usageEmit = last(/^usage_emit$/);
  const server = providerCall + (usageEmit != null ? usageEmit - streamDone : 0);
  const app = total - net - server - provider;
  if (net < 0 || provider < 0 || app < -50) return null;
  const out: { appMs: number; netMs: number; serverMs: number; providerMs: number; providerTtfbMs?: number } = {
    appMs: Math.round(Math.max(0, app)),
    netMs: Math.round(net),
    serverMs: Math.round(server),
    providerMs: Math.round(provider),
  };
  const ph = first(/^iter_\d+_provider_headers$/);
  if (ph != null) out.providerTtfbMs = Math.round(ph - providerCall);
  return out;
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

export function detailedSplit(marks: Record<string, number>, srvList: Array<[string, number]>): RoundLatencySplit | null {
  const srv: Record<string, number> = {};
  for (const [k, v] of srvList) if (!(k in srv)) srv[k] = v;
  const end = Math.max(...Object.values(marks));
  const rs = srv.response_start;
  const pc = srv.iter_1_provider_call;
  const sd = srv.iter_1_stream_done;
  if (rs == null || pc == null || sd == null || !Number.isFinite(end)) return null;
  const srvEnd = Math.max(...srvList.map(([, v]) => v));
  const fi = marks.fetch_issued ?? 0;
  const seg: LatencySegment[] = [];
  const add = (key: string, label: string, kind: SegmentKind, a: number, b: number, assumed = false) =>
    seg.push({ key, label, kind, startMs: a, endMs: Math.max(a, b), assumed });
  const ns = marks.net_start;
  const nrq = marks.net_request_start;
  const nre = marks.net_response_end;
  const nrs = marks.net_response_start;
  let detailed = false;
  let c = 0;
  if (ns != null && nrq != null && nre != null && nrs != null) {
    c = nrs - nrq - rs;
    detailed = c >= 0 && ns >= fi - 1 && nre <= end + 1;
  }
  add("prepare", "préparation (corps, gzip)", "app", 0, fi);
  let f: number;
  let returnEnd: number;
  let preflightPlaced = false;
  if (detailed) {
    f = nrq! + c / 2;
    const pr = srv.preflight_received;
    const pa = srv.preflight_answered;
    if (pr != null && pa != null && f + pr >= fi && f + pr <= ns! && f + pa >= fi && f + pa <= ns!) {
      preflightPlaced = true;
      add("pre_up", "pré-vol : aller", "net", fi, f + pr, true);
      add("pre_srv", "pré-vol : serveur", "backend", f + pr, f + pa, true);
      add("pre_down", "pré-vol : retour", "net", f + pa, ns!, true);
    } else {
      const lf = clamp(marks.loop_free ?? fi, fi, ns!);
      add("loop", "thread tenu après fetch()", "app", fi, lf);
      add("gap", "non mesuré avant départ", "unmeasured", lf, ns!);
    }
    add("setup", "DNS, connexion, TLS", "net", ns!, nrq!);
    add("up", "réseau aller", "net", nrq!, f, true);
    returnEnd = nre!;
  } else {
    const hr = marks.headers_received ?? fi;
    f = fi + Math.max(0, hr - fi - rs) / 2;
    add("gap", "non mesuré (aller, app comprise)", "unmeasured", fi, f);
    returnEnd = end;
  }
  add("backend_before", "backend avant", "backend", f, f + pc);
  add("provider", "LLM", "provider", f + pc, f + sd);
  add("backend_after", "backend après", "backend", f + sd, f + srvEnd);
  if (f + srvEnd > end) return null;
  const x = clamp(returnEnd, f + srvEnd, end);
  if (detailed) add("down", "réseau retour", "net", f + srvEnd, x, true);
  else add("gap_down", "non mesuré (retour, app comprise)", "unmeasured", f + srvEnd, x);
  add("tail", "fin côté app", "app", x, end);

  const stamps: LatencyStamp[] = [];
  for (const [key, label, source] of CLIENT_STAMPS) if (marks[key] != null) stamps.push({ key, label, source, ms: marks[key]! });
  for (const [k, v] of srvList) {
    const label = SERVER_STAMPS[k];
    if (!label) continue;
    if ((k === "preflight_received" || k === "preflight_answered") && !preflightPlaced) continue;
    stamps.push({ key: k, label, source: "serveur", ms: f + v, assumed: true });
  }
  stamps.push({ key: "call_end", label: "fin de l’appel", source: "app", ms: end });
  stamps.sort((a, b) => a.ms - b.ms);

  const sum = (kind: SegmentKind) => Math.round(seg.filter((s) => s.kind === kind).reduce((a, s) => a + s.endMs - s.startMs, 0));
  const split: RoundLatencySplit = {
    appMs: sum("app"),
    netMs: sum("net"),
    serverMs: sum("backend"),
    providerMs: sum("provider"),
    unmeasuredMs: sum("unmeasured"),
    call: { marks: { ...marks }, srv: srvList },
    segments: seg,
    stamps,
  };
  if (srv.iter_1_provider_headers != null) split.providerTtfbMs = Math.round(srv.iter_1_provider_headers - pc);
  return split;
}

/** The per-call tracker: resets at each `body_serialized`, computes once after the stream ends. */
export function roundLatencyTracker(onSplit: (split: RoundLatencySplit) => void): {
  mark(key: string, ms: number): void;
  srv(marks: Array<[string, number]>): void;
} {
  let marks: Record<string, number> = {};
  let srv: Array<[string, number]> = [];
  let computed = false;
  let scheduled = false;
  const schedule = () => {
    if (computed || scheduled) return;
    scheduled = true;
    queueMicrotask(() => {
      scheduled = false;
      if (computed) return;
      const split = detailedSplit(marks, srv);
      computed = true;
      if (split)
        try {
          onSplit(split);
        } catch {
          /* display only */
        }
    });
  };
  return {
    mark(key, ms) {
      if (key === "body_serialized") {
        marks = {};
        srv = [];
        computed = false;
      }
      marks[key] = ms;
      if (key === "stream_done" || (key.startsWith("net_") && marks.stream_done != null)) schedule();
    },
    srv(list) {
      srv = list;
    },
  };
}

export function segmentsText(segments: LatencySegment[]): string {
  return segments
    .filter((s) => s.endMs - s.startMs >= 0.5)
    .map((s) => `${s.label} ${Math.round(s.endMs - s.startMs)} ms${s.assumed ? " ≈" : ""}`)
    .join(" · ");
}

export interface LatencyRows {
  app: number | null;
  net: number | null;
  srv: number | null;
  ttft: number | null;
  gen: number | null;
}

export function latencyRows(
  split: RoundLatencySplit | null | undefined,
  latency?: { side?: string; appPrepareMs?: number; ttfcMs?: number; streamingMs?: number },
): LatencyRows {
  if (split) {
    const ttft = split.providerTtfbMs ?? null;
    return {
      app: split.call ? split.appMs : null,
      net: split.netMs,
      srv: split.serverMs,
      ttft,
      gen: ttft != null ? split.providerMs - ttft : split.providerMs,
    };
  }
  return {
    app: latency?.side === "client" ? (latency.appPrepareMs ?? null) : null,
    net: null,
    srv: null,
    ttft: latency?.ttfcMs ?? null,
    gen: latency?.streamingMs ?? null,
  };
}

export function formatLatencyMs(ms: number): string {
  return ms >= 10000 ? `${Math.round(ms / 1000)} s` : `${Math.round(ms)} ms`;
}
