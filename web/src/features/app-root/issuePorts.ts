// What a UI-issue report tells about the window's tabs and the active chat, read from the tabs at
// the moment the report is written.
import { createErrorMessage } from "$features/chat";
import type { tabsState } from "$features/tabs";
import type { IssueChatPorts, ReportTab } from "$features/ui-issue";

type ReportStore = (typeof tabsState.tabs)[number]["store"];

/** The tabs as the report reads them. */
export interface ReportTabs {
  readonly tabs: ReadonlyArray<{ id: string; store: ReportStore }>;
  readonly activeTabId: string;
  getActiveStore(): ReportStore | null | undefined;
}

const reportFacts = (s: ReportStore): Omit<ReportTab, "index" | "active"> => ({
  conv_id: s.convId,
  title: s.convTitle || null,
  model: s.selectedModel,
  state: s.chatState,
  message_count: s.messages.length,
  tool_count: s.toolCount,
  error_count: s.errorCount,
  last_activity_at: s.convLastActivityAt,
});

export function issueChatPorts(tabs: ReportTabs): IssueChatPorts {
  return {
    tabs: () => tabs.tabs.map((t, index) => ({ index, active: t.id === tabs.activeTabId, ...reportFacts(t.store) })),
    activeTabId: () => tabs.activeTabId,
    activeChat: () => {
      const s = tabs.getActiveStore();
      if (!s) return null;
      const send = { send_in_flight: s.sendInFlight, queued_sends_paused: s.queuedSendsPaused, queued_send_count: s.queuedSends.length };
      return { ...reportFacts(s), messages: s.messages, send };
    },
    activeProject: () => tabs.getActiveStore()?.projectPath || null,
    showError: (text, code) => tabs.getActiveStore()?.messages.push(createErrorMessage(text, code)),
  };
}
