// The request the payload gauges measure when the last reply recorded none: the chat client's
// own message builder over the current transcript, and the map of gauge categories to parts.
import { toBackendMessages, type ChatRequest, type UiMessage } from "$features/chat";

export interface RebuildOptions {
  model?: string | null;
  convId?: string | null;
  /** The model's output limit, from the catalogue. */
  maxTokens?: number | null;
}

export async function rebuildRequestPayload(
  transcript: readonly UiMessage[],
  system: string | null | undefined,
  tools: readonly unknown[] | null | undefined,
  options: RebuildOptions = {},
): Promise<ChatRequest> {
  const webSearch = Array.isArray(tools) && tools.length > 0;
  return {
    messages: await toBackendMessages([...transcript]),
    model: options.model || "inconnu",
    max_tokens: typeof options.maxTokens === "number" && options.maxTokens > 0 ? options.maxTokens : 32768,
    stream: true,
    system: system || null,
    temperature: null,
    tools: Array.isArray(tools) ? [...tools] : null,
    cache_mode: "short_cache",
    conv_id: options.convId ?? "",
    message_index: transcript.length,
    client_version: "reconstruit",
    use_local_prompt: true,
    connection_test: false,
    web_search: webSearch,
    disable_server_tools: !webSearch,
  };
}

/** The breakdown recorded on the most recent assistant entry that has one. */
export function latestRecordedBreakdown(transcript: ReadonlyArray<{ type: string; payloadBreakdown?: unknown }>): unknown {
  for (let i = transcript.length - 1; i >= 0; i--) {
    const m = transcript[i]!;
    const b = m.payloadBreakdown;
    if (m.type === "assistant" && b && typeof b === "object" && Object.keys(b).length > 0) return b;
  }
  return null;
}

export type PayloadPart = "system" | "injected" | "meta" | "user" | "assistant" | "tool_use" | "tool_result" | "tools" | "other";

const PARTS: Record<string, PayloadPart> = {
  base: "system",
  system: "system",
  preloaded: "system",
  catalog: "system",
  injected: "injected",
  meta: "meta",
  user: "user",
  assistant: "assistant",
  toolUses: "tool_use",
  tool_use: "tool_use",
  toolResults: "tool_result",
  tool_result: "tool_result",
  tools: "tools",
  other: "other",
};

export const payloadPartOf = (category: string): PayloadPart | null => PARTS[category] ?? null;

export interface PayloadGauge {
  /** Characters per payload part, largest first, empty parts left out. */
  parts: Array<{ part: PayloadPart; chars: number; share: number }>;
  totalChars: number;
  /** The tooltip: one line per category of the breakdown. */
  lines: string[];
}

/** The gauge of a breakdown's `chars`, or null when it holds nothing to show. */
export function payloadGauge(breakdown: unknown, label: (key: string) => string): PayloadGauge | null {
  const chars = (breakdown as { chars?: unknown } | null)?.chars;
  if (!chars || typeof chars !== "object") return null;
  const byPart = new Map<PayloadPart, number>();
  const lines: string[] = [];
  for (const [key, value] of Object.entries(chars as Record<string, unknown>)) {
    const part = payloadPartOf(key);
    if (!part || typeof value !== "number" || !Number.isFinite(value) || value <= 0) continue;
    byPart.set(part, (byPart.get(part) ?? 0) + value);
    lines.push(`${label(key)} : ${Math.round(value).toLocaleString("fr-FR")} car.`);
  }
  const total = [...byPart.values()].reduce((a, b) => a + b, 0);
  if (total <= 0) return null;
  const parts = [...byPart].map(([part, n]) => ({ part, chars: n, share: n / total })).sort((a, b) => b.chars - a.chars);
  return { parts, totalChars: total, lines };
}
