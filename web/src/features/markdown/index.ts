// Markdown of replies and files as sanitized HTML, its click handlers, the short-answer mode,
// the clipboard, and the chat diagnostics of the issue reporter.
export { renderMarkdown, stripReminders, safeHref, sanitizeHtml } from "./render";
export { fenceBoxTables, realignBoxTable, displayWidth } from "./boxTables";
export { installCodeCopy, installPathClicks, resolveClickedPath } from "./interactions";
export { writeClipboardText, writeClipboardHtml, readClipboardText } from "./clipboard";
export { escapeHtml, unescapeHtml } from "./escape";
export {
  tldrStore,
  reinitTldr,
  getTldrEnabled,
  setTldrEnabled,
  toggleTldr,
  applyTldrReminder,
  runTldrCommand,
  TLDR_REMINDER,
  TLDR_BADGE,
  TLDR_SETTING_KEY,
} from "./tldr";
export {
  recordChatStateEvent,
  chatStateTimeline,
  buildChatDiagnostic,
  reportConsentFlags,
  formatSeconds,
  resetChatTimelineForTests,
  CHAT_TIMELINE_LIMIT,
  type ChatStateEvent,
  type ChatSendState,
  type ConsoleEntry,
  type ReportDraft,
} from "./reportDiagnostics";
