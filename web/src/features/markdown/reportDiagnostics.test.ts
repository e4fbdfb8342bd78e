import { beforeEach, describe, expect, it } from "vitest";
import { buildChatDiagnostic, chatStateTimeline, formatSeconds, recordChatStateEvent, reportConsentFlags, resetChatTimelineForTests } from "./reportDiagnostics";

const state = (chat_state: string, queued_send_count = 0) => ({
  event: "chat_state",
  chat_state,
  send_in_flight: chat_state === "streaming",
  queued_sends_paused: false,
  queued_send_count,
});

describe("chat diagnostics of an issue report", () => {
  beforeEach(() => resetChatTimelineForTests());

  it("keeps the last 100 events and skips a chat state equal to the last one", () => {
    recordChatStateEvent(state("idle"));
    recordChatStateEvent(state("idle"));
    recordChatStateEvent(state("idle", 1));
    expect(chatStateTimeline()).toHaveLength(2);
    for (let i = 0; i < 120; i++) recordChatStateEvent({ event: "send", n: i });
    const timeline = chatStateTimeline();
    expect(timeline).toHaveLength(100);
    expect(timeline[0]!.n).toBe(20);
  });

  it("takes the send state from the last timeline record, else the given state, else defaults", () => {
    const entries = Array.from({ length: 30 }, (_, i) => ({ ts: i, level: i % 2 ? "error" : "warn", message: `m${i}` }));
    const empty = buildChatDiagnostic(entries);
    expect(empty).toMatchObject({ send_in_flight: false, queued_sends_paused: false, queued_send_count: 0, recent_error_count: 15, timeline_limit: 100 });
    expect(empty.recent_errors.at(-1)).toEqual({ ts: 29, level: "error", message: "m29" });
    expect(buildChatDiagnostic([], { send_in_flight: true, queued_send_count: 2 })).toMatchObject({ send_in_flight: true, queued_send_count: 2 });
    recordChatStateEvent(state("streaming", 3));
    expect(buildChatDiagnostic([], { send_in_flight: false })).toMatchObject({ send_in_flight: true, queued_send_count: 3 });
  });

  it("reports what the user agreed to attach", () => {
    expect(reportConsentFlags({ attachConversation: true, images: [{ isScreenshot: true }], markdown: "true" })).toEqual({
      session: true,
      diagnostics: true,
      conversation: true,
      logs: false,
      screenshot: true,
      other_image: false,
      markdown: false,
    });
    expect(reportConsentFlags({ images: [{}], markdown: true })).toMatchObject({ screenshot: false, other_image: true, markdown: true });
  });

  it.each([
    [-3, "0 s"],
    [59.4, "59 s"],
    [59.6, "1 min"],
    [125, "2 min 5 s"],
    [3600, "60 min"],
  ])("formatSeconds(%d) is %s", (seconds, text) => {
    expect(formatSeconds(seconds)).toBe(text);
  });
});
