// What the issue reporter attaches about the chat: a short timeline of chat states, the recent
// console errors, and which parts of a report the user agreed to send.
export const CHAT_TIMELINE_LIMIT = 100;
const RECENT_ERRORS = 25;

export interface ChatSendState {
  send_in_flight: boolean;
  queued_sends_paused: boolean;
  queued_send_count: number;
}

export interface ChatStateEvent extends Partial<ChatSendState> {
  event: string;
  ts?: string;
  chat_state?: string;
  [field: string]: unknown;
}

export interface ConsoleEntry {
  ts: string | number;
  level: string;
  message: string;
}

const timeline: ChatStateEvent[] = [];

const SAME_STATE_FIELDS = ["chat_state", "send_in_flight", "queued_sends_paused", "queued_send_count"] as const;

export function recordChatStateEvent(event: ChatStateEvent): void {
  if (event.event === "chat_state") {
    const last = timeline.at(-1);
    if (last?.event === "chat_state" && SAME_STATE_FIELDS.every((f) => last[f] === event[f])) return;
  }
  timeline.push({ ts: new Date().toISOString(), ...event });
  if (timeline.length > CHAT_TIMELINE_LIMIT) timeline.splice(0, timeline.length - CHAT_TIMELINE_LIMIT);
}

export function chatStateTimeline(): ChatStateEvent[] {
  return timeline.slice();
}

export function resetChatTimelineForTests(): void {
  timeline.length = 0;
}

export function buildChatDiagnostic(consoleEntries: ConsoleEntry[], current?: Partial<ChatSendState>) {
  const last = timeline.at(-1);
  const errors = consoleEntries.filter((e) => e.level === "error");
  return {
    captured_at: new Date().toISOString(),
    send_in_flight: last?.send_in_flight ?? current?.send_in_flight ?? false,
    queued_sends_paused: last?.queued_sends_paused ?? current?.queued_sends_paused ?? false,
    queued_send_count: last?.queued_send_count ?? current?.queued_send_count ?? 0,
    recent_error_count: errors.length,
    recent_errors: errors.slice(-RECENT_ERRORS).map(({ ts, level, message }) => ({ ts, level, message })),
    timeline_limit: CHAT_TIMELINE_LIMIT,
    timeline: chatStateTimeline(),
  };
}

export interface ReportDraft {
  attachConversation?: boolean;
  attachLogs?: boolean;
  images?: Array<{ isScreenshot?: boolean }>;
  markdown?: unknown;
}

export function reportConsentFlags(draft: ReportDraft) {
  const images = draft.images ?? [];
  return {
    session: true,
    diagnostics: true,
    conversation: draft.attachConversation === true,
    logs: draft.attachLogs === true,
    screenshot: images.some((i) => i.isScreenshot === true),
    other_image: images.some((i) => i.isScreenshot !== true),
    markdown: draft.markdown === true,
  };
}

/** A wait in whole seconds for the user: "45 s", "2 min", "2 min 5 s". */
export function formatSeconds(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  if (total < 60) return `${total} s`;
  const minutes = Math.floor(total / 60);
  const rest = total % 60;
  return rest ? `${minutes} min ${rest} s` : `${minutes} min`;
}
