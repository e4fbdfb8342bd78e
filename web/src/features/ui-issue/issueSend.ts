// Sending a report once the dialog has closed: the diagnostics gathered (each on its own, a
// failure only logged), the body built, kept as a pending draft, then posted.
import { invoke } from "$lib/bridge";
import { breadcrumbSnapshot, consoleEntries, inputRoutingSnapshot } from "$lib/diagnostics";
import { ipcCallCounts } from "$lib/timing";
import { chatStateTimeline } from "$features/markdown";
import { loadNetworkAuditSnapshot } from "$features/network-audit";
import { contextSourcesForReport } from "$features/project-context";
import { getRecentRuns } from "$features/agent-loop";
import { osFromUserAgent, pageOsInfoOnce } from "$features/lifecycle";
import { reportUserFacingError } from "$features/agent-guards";
import { DESKTOP_VERSION } from "$features/chat";
import { issueQueueEnv } from "./queueEnv";
import { newIdempotencyKey, postDraft, saveDraft } from "./issueQueue";
import { buildReportBody, buildReportContext, type Gathered, type IssueSnapshot, type ReportChat, type ReportTab } from "./issueReport";
import { composeImages, pageBackground } from "./issueImages";

export const KEPT_LOCALLY_TEXT = "Bug report conservé localement — nouvel envoi automatique au prochain démarrage.";

/** What the root tells the report about the chat. */
export interface IssueChatPorts {
  tabs(): ReportTab[];
  activeTabId(): string;
  activeChat(): ReportChat | null;
  activeProject(): string | null;
  /** Shows the user-facing error in the active chat. */
  showError(text: string, code: string): void;
}

async function part<T>(name: string, get: () => T | Promise<T>): Promise<T | null> {
  try {
    return await get();
  } catch (err) {
    console.warn(`[ui-issue] ${name} unavailable:`, err);
    return null;
  }
}

async function gather(ports: IssueChatPorts): Promise<Gathered> {
  const [blackbox, network, injected, breadcrumbs, ipcCounts, recentRuns] = await Promise.all([
    part("app_blackbox", () => invoke<Record<string, unknown>>("park_events_recent", { limit: 1000 })),
    part("network_recent", async () => (await loadNetworkAuditSnapshot()).events ?? []),
    part("injected_context", () => contextSourcesForReport(ports.activeProject())),
    part("breadcrumbs", () => breadcrumbSnapshot() as unknown as Record<string, unknown>),
    part("ipc_counts", () => ipcCallCounts() as Record<string, unknown>),
    part("run_bash_details", () => getRecentRuns() as unknown as Record<string, unknown>[]),
  ]);
  return { blackbox: blackbox && typeof blackbox === "object" ? blackbox : null, networkEvents: network, injectedContext: injected, breadcrumbs, ipcCounts, recentRuns };
}

/** The back end's `arch`, else the user agent's. */
const arch = async (ua: string): Promise<string> => (await pageOsInfoOnce().catch(() => null))?.arch || (osFromUserAgent(ua).arch ?? "x86_64");

/** The body of one report, from the dialog's state and what the page knows now. */
export async function buildIssueBody(snap: IssueSnapshot, ports: IssueChatPorts): Promise<Record<string, unknown>> {
  const gathered = await gather(ports);
  const ua = navigator.userAgent;
  // The headless host's invoke key arrives in the fragment; the shell clears it, and it never leaves in a report.
  const url = location.pathname + (/zvk=/.test(location.hash) ? "" : location.hash);
  const ctx = buildReportContext({
    ...snap,
    gathered,
    console: consoleEntries(),
    timeline: chatStateTimeline(),
    inputRouting: await part("input_routing", () => inputRoutingSnapshot()),
    session: {
      url,
      platform: navigator.platform,
      user_agent: ua,
      theme: document.documentElement.getAttribute("data-theme"),
      tabs: ports.tabs(),
      active_tab_id: ports.activeTabId(),
    },
    activeChat: ports.activeChat(),
    now: new Date(),
  });
  const image = await composeImages(snap.images, pageBackground()).catch((err) => {
    // Stitching failed: the first image still tells most of it.
    console.warn("[ui-issue] images not stitched:", err);
    const first = snap.images[0];
    return first ? { b64: first.imageB64, kind: first.imageKind } : { b64: "", kind: "none" as const };
  });
  const os = osFromUserAgent(ua, navigator.platform);
  return buildReportBody(snap.comment, image, ctx, {
    appVersion: DESKTOP_VERSION,
    flavor: "public",
    os: os.os,
    osVersion: os.os_version,
    arch: await arch(ua),
    url,
  });
}

/** The background part of a send: build, keep as a draft, post; a failure tells the chat. */
export async function sendIssueReport(snap: IssueSnapshot, ports: IssueChatPorts): Promise<boolean> {
  try {
    const payload = await buildIssueBody(snap, ports);
    const draft = { idempotencyKey: newIdempotencyKey(), payload, createdAt: Date.now(), attempts: 0 };
    saveDraft(issueQueueEnv.storage, draft);
    await postDraft(issueQueueEnv, draft);
    return true;
  } catch (err) {
    console.warn("[ui-issue] send failed:", err);
    const report = reportUserFacingError("app", err, { code: "unknown", userMessage: KEPT_LOCALLY_TEXT });
    if (report.userMessage) ports.showError(report.userMessage, report.code);
    return false;
  }
}
