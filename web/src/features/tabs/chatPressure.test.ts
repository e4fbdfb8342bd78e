import { describe, expect, it } from "vitest";
import { collectChatPressureCounters, collectChatTabActivity } from "./chatPressure";

const tab = (i: number, extra: Record<string, unknown> = {}) => ({
  id: `tab-${i}-long-id`,
  store: { convTitle: `Conversation ${i}`.padEnd(50, "x"), chatState: "idle", deepSleeping: false, streamBuffer: "", thinkingText: "", messages: [], ...extra } as any,
});

describe("chat pressure counters", () => {
  it("lists the active tab, then the streaming ones, then the first others, twelve rows at most", () => {
    const tabs = Array.from({ length: 15 }, (_, i) => tab(i, [3, 7, 11].includes(i) ? { chatState: "streaming", streamBuffer: "abc", thinkingText: "de" } : {}));
    const rows = collectChatTabActivity(tabs, tabs[9]!.id);
    expect(rows).toHaveLength(12);
    expect(rows.map((r) => r.id)).toEqual(["tab-9-lo", "tab-3-lo", "tab-7-lo", "tab-11-l", "tab-0-lo", "tab-1-lo", "tab-2-lo", "tab-4-lo", "tab-5-lo", "tab-6-lo", "tab-8-lo", "tab-10-l"]);
    expect(rows[1]).toMatchObject({ active: false, state: "streaming", sleeping: false, live_chars: 5, messages: 0 });
    expect(rows[0]!.title).toHaveLength(40);
  });

  it("counts tool results and message texts across tabs, with the resident-body statistics", () => {
    const tabs = [
      tab(1, { messages: [{ content: "bonjour" }, { content: "", toolEvent: { result: "r".repeat(5000) } }] }),
      tab(2, { deepSleeping: true, chatState: "streaming", streamBuffer: "xy" }),
    ];
    expect(collectChatPressureCounters(tabs, { bodies: 3, bodyBytesEstimated: 900 })).toEqual({
      chat_tabs: 2,
      chat_messages: 2,
      chat_message_chars: 7,
      chat_max_message_chars: 7,
      chat_tool_result_chars: 5000,
      chat_max_tool_result_chars: 5000,
      chat_stream_buffer_chars: 2,
      chat_thinking_chars: 0,
      chat_streaming_tabs: 1,
      chat_deep_sleeping_tabs: 1,
      chat_resident_bodies: 3,
      chat_resident_body_bytes_estimated: 900,
    });
    expect(collectChatPressureCounters([], null)).toMatchObject({ chat_resident_bodies: 0, chat_resident_body_bytes_estimated: 0 });
  });
});
