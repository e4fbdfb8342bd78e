// The records the dictation's light and loaded parts share: the lanes' timing, the rows of a
// dictation's sources, the model calls and the resolution the pipeline hands to the field.
export type MicSessionState = "idle" | "warming" | "warm" | "arming" | "transcribing" | "recovering" | "releasing";

export interface ProviderTiming {
  startMs: number;
  endMs: number;
  netRoundTripMs: number;
  backendBeforeMs: number;
  backendAfterMs: number;
}

/** The row a lane fills in the comparison of a dictation's sources. */
export interface CandidateRow {
  id: string;
  label: string;
  family: "base" | "②biasing" | "④final";
  status: "running" | "ok" | "error" | "pending";
  text: string;
  ms: number | null;
  costEur?: number;
  note?: string;
  provider?: ProviderTiming | null;
}

export interface DictationResolution {
  text: string;
  segments?: UnionSegment[];
  changed: boolean;
  source: "llm" | "union" | "realtime";
  llm: unknown | null;
  note?: string;
  sourceMetrics?: unknown;
  sourcesTotalMs?: number;
}

export interface UnionSegment {
  text: string;
  sources: string[];
}

export interface SourceMetric {
  name: string;
  ms: number | null;
  costEur: number | null;
  ok: boolean;
  firstMs?: number | null;
  audioSec: number;
  chars: number;
  providerMs?: number;
  netMs?: number;
}

export interface LlmExchange {
  kind: "final" | "interim";
  role: "final" | "recompute" | "warm" | "interim" | "fanout-candidate" | "fanout-heavy" | "cached-warm" | "cached-final";
  model: string;
  promptVariant?: string;
  systemPrompt: string;
  userMessage: string;
  userMessageParts: UserMessageParts;
  assistantResponse: string;
  status: "ok" | "error";
  startedAt: number;
  durationMs: number;
  inflight: number;
  backendDurationMs?: number;
  ttfcMs?: number;
  nChunks?: number;
  phases?: Record<string, number>;
  costEur?: number;
  usage?: { inputTokens: number; cachedTokens: number; cacheWriteTokens: number; outputTokens: number };
  error?: string;
}

export interface UserMessageParts {
  instructions: string;
  context: string;
  contextSections: string[];
  payload: string;
  payloadSections: string[];
}

export interface PickRow extends CandidateRow {
  stt?: string;
  llm?: string;
  provisional?: boolean;
  llmExchanges?: LlmExchange[];
  staleMissing?: string[];
  echoSuspect?: string | null;
  testOnly?: boolean;
  action?: PickAction;
  audioSec?: number;
  firstMs?: number | null;
  /** Output tokens per second of the call that wrote the row's text. */
  tokPerSec?: number;
}

/** A fix the user can run, shown on a failed row. */
export interface PickAction {
  label: string;
  detail: string;
  command: string;
}
