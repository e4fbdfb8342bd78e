// What the chat tabs hold in memory, for the heartbeat report: the diagnostics relate stalls and
// memory growth to tab contents with these.
import type { ChatStore } from "$features/chat-store";

export const TAB_ACTIVITY_MAX = 12;

interface TabLike {
  id: string;
  store: ChatStore;
}

export interface TabActivityRow {
  id: string;
  title: string;
  active: boolean;
  state: string;
  sleeping: boolean;
  live_chars: number;
  messages: number;
}

export interface ChatPressureCounters {
  chat_tabs: number;
  chat_messages: number;
  chat_message_chars: number;
  chat_max_message_chars: number;
  chat_tool_result_chars: number;
  chat_max_tool_result_chars: number;
  chat_stream_buffer_chars: number;
  chat_thinking_chars: number;
  chat_streaming_tabs: number;
  chat_deep_sleeping_tabs: number;
  chat_resident_bodies: number;
  chat_resident_body_bytes_estimated: number;
}

const len = (v: unknown) => (typeof v === "string" ? v.length : 0);

/** The active tab first, then the streaming ones, then the rest, each in tab order. */
export function collectChatTabActivity(tabs: readonly TabLike[], activeTabId: string): TabActivityRow[] {
  const rank = (t: TabLike) => (t.id === activeTabId ? 0 : t.store.chatState === "streaming" ? 1 : 2);
  return tabs
    .map((t, i) => ({ t, i }))
    .sort((a, b) => rank(a.t) - rank(b.t) || a.i - b.i)
    .slice(0, TAB_ACTIVITY_MAX)
    .map(({ t }) => ({
      id: t.id.slice(0, 8),
      title: (t.store.convTitle ?? "").slice(0, 40),
      active: t.id === activeTabId,
      state: t.store.chatState,
      sleeping: t.store.deepSleeping === true,
      live_chars: len(t.store.streamBuffer) + len(t.store.thinkingText),
      messages: t.store.messages.length,
    }));
}

export function collectChatPressureCounters(
  tabs: readonly TabLike[],
  stats: { bodies?: number; bodyBytesEstimated?: number } | null | undefined,
): ChatPressureCounters {
  const out: ChatPressureCounters = {
    chat_tabs: tabs.length,
    chat_messages: 0,
    chat_message_chars: 0,
    chat_max_message_chars: 0,
    chat_tool_result_chars: 0,
    chat_max_tool_result_chars: 0,
    chat_stream_buffer_chars: 0,
    chat_thinking_chars: 0,
    chat_streaming_tabs: 0,
    chat_deep_sleeping_tabs: 0,
    chat_resident_bodies: stats?.bodies ?? 0,
    chat_resident_body_bytes_estimated: stats?.bodyBytesEstimated ?? 0,
  };
  for (const { store } of tabs) {
    out.chat_messages += store.messages.length;
    for (const m of store.messages) {
      const chars = len(m.content);
      out.chat_message_chars += chars;
      out.chat_max_message_chars = Math.max(out.chat_max_message_chars, chars);
      const result = (m.toolEvent as { result?: unknown } | undefined)?.result;
      const resultChars = typeof result === "string" ? result.length : result == null ? 0 : safeLength(result);
      out.chat_tool_result_chars += resultChars;
      out.chat_max_tool_result_chars = Math.max(out.chat_max_tool_result_chars, resultChars);
    }
    out.chat_stream_buffer_chars += len(store.streamBuffer);
    out.chat_thinking_chars += len(store.thinkingText);
    if (store.chatState === "streaming") out.chat_streaming_tabs += 1;
    if (store.deepSleeping) out.chat_deep_sleeping_tabs += 1;
  }
  return out;
}

function safeLength(value: unknown): number {
  try {
    return JSON.stringify(value)?.length ?? 0;
  } catch {
    return 0;
  }
}
