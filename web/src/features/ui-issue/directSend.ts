// The in-page events around reports: a direct send asked by a local program, an abandoned draft.
export const DIRECT_SENT_EVENT = "zentrova:ui-issue-direct-sent";
export const ABANDONED_EVENT = "zentrova:ui-issue-abandoned";
export const DIRECT_SEND_NOTICE_MS = 8_000;
