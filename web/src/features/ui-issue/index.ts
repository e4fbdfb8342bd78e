// UI-issue reports: the "Signaler un bug" dialog, the drafts kept until they leave, their retry at
// start, the direct-send notice.
import { reportManualError } from "$lib/diagnostics";
import { lazyPart } from "$lib/ui";
import { issueQueueEnv } from "./queueEnv";
import { abandonedMessage, postDraft, startIssueQueue, type PendingDraft } from "./issueQueue";
import { ABANDONED_EVENT } from "./directSend";

export {
  DRAFT_PREFIX, RETRY_DELAYS_MS, MAX_ATTEMPTS, DRAFT_MAX_AGE_MS, NO_KEY_TEXT, ABANDONED_TEXT,
  newIdempotencyKey, readDraft, saveDraft, deleteDraft, pendingDraftKeys, postDraft, startIssueQueue, abandonedMessage,
  type PendingDraft, type QueueEnv, type AbandonHandler,
} from "./issueQueue";
export { DIRECT_SENT_EVENT, ABANDONED_EVENT, DIRECT_SEND_NOTICE_MS } from "./directSend";
export { default as DirectSendNotice } from "./DirectSendNotice.svelte";
export { issueQueueEnv } from "./queueEnv";
export { parseMarkdownDraft, markdownName, type MarkdownDraft } from "./markdownDraft";
export type { IssueChatPorts } from "./issueSend";
export type { ReportChat, ReportTab } from "./issueReport";
// The "Signaler un bug" dialog, loaded at its first opening.
export const issueReporterDialog = lazyPart("Signaler un bug", () => import("./IssueReporterDialog.svelte").then((m) => m.default));

let started = false;

/** Once per page, from the root: retries the drafts an earlier run left behind. */
export function startUiIssueQueue(): void {
  if (started) return;
  started = true;
  startIssueQueue(
    issueQueueEnv,
    (draft: PendingDraft) => postDraft(issueQueueEnv, draft),
    (draft, error) => {
      void reportManualError("ui_issue_queue.abandoned", abandonedMessage(draft, error));
      window.dispatchEvent(new CustomEvent(ABANDONED_EVENT, { detail: { idempotencyKey: draft.idempotencyKey, attempts: draft.attempts } }));
    },
  );
}
