// Markdown of replies and files as sanitized HTML, its click handlers, the short-answer mode,
// the clipboard, and the chat diagnostics of the issue reporter.
export { stripReminders, safeHref, markdownText, plainTextHtml, streamingPlainHtml, withAllSlices } from "./plain";
export {
  renderMarkdown,
  renderReplyMarkdown,
  waitingReplyMarkdown,
  replyRenderingState,
  settledReplyMarkdown,
  sanitizeHtml,
  markdownRenderer,
  loadMarkdownRenderer,
  markdownReady,
} from "./renderer.svelte";
export { INERT_SANITIZER_LOG } from "./inertSanitizer";
export { highlighterReady } from "./highlight.svelte";
export type { OverBound } from "./bounds";
export type { PlainReason } from "./plain";
export * from "./limits";
export { installCodeCopy, installPathClicks, resolveClickedPath } from "./interactions";
export { writeClipboardText, writeClipboardHtml, readClipboardText, elementCopyHtml } from "./clipboard";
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
