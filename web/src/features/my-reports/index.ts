// "Mes rapports": the reports the user sent and their resolution, and the one-time question
// whether error reports may be sent automatically.
import { lazyPart } from "$lib/ui";
import { chatApiBase, chatPorts } from "$features/chat";
import { reportPageError } from "$features/agent-guards";
import { MyReportsStore } from "./reportsStore.svelte";

export { MyReportsStore, newestFirst, REPORT_TOAST_MS, REPORTS_ENABLED_KEY, REPORTS_ITEMS_KEY, REPORTS_SEEN_KEY, REPORTS_UNSEEN_KEY, type ReportsPorts, type ReportToast } from "./reportsStore.svelte";
export { STATUS_LABELS, reportLabel, reportDate, parseReports, diffReports, fetchMyReports, type MyReport, type ReportStatus } from "./reports";
export { errorReportOptIn, setErrorReportOptIn, enableErrorReporting, startPageErrorReporting, openLegalPage, openMakerPage, makerWebAppUrl, legalPageUrl, ERROR_REPORT_OPT_IN_KEY, LEGAL_PRIVACY_PAGE } from "./consent";
// Loaded at its first opening.
export const myReportsPanel = lazyPart("Mes rapports", () => import("./MyReportsPanel.svelte").then((m) => m.default));
export { default as ReportToasts } from "./ReportToasts.svelte";
export { default as ErrorReportConsentDialog } from "./ErrorReportConsentDialog.svelte";

/** The page's one reports store, over the maker's API with the shared key. */
export const myReports = new MyReportsStore({
  apiBase: () => chatApiBase,
  apiKey: () => chatPorts.getApiKey(),
  fetch: (url, init) => fetch(url, init),
  now: () => Date.now(),
  reportError: (key, message, stack) => reportPageError(key, message, stack),
});
