// The window's runtime wired to the page: background tabs of the tab set, the send registry,
// the conversation store and the wake scheduler; a reactive watch per agent tab.
import { getConversationMeta, persistConversationBody } from "$features/chat";
import { openProjectWithDocs } from "$features/projects";
import { wakeScheduler } from "$features/agent-guards";
import { selfWakeDeliveries } from "$features/agent-loop";
import { convAbort, tabsState, waitForConvSend } from "$features/tabs";
import { type ChatStore } from "$features/chat-store";
import { AgentRuntime, type AgentStore } from "./runtime";
import { executeAgentTool } from "./agentTools";

const asStore = (s: ChatStore | null): AgentStore | null => s as unknown as AgentStore | null;

let runtime: AgentRuntime | null = null;
const watches = new Map<string, () => void>();

function watchAgent(agentId: string, convId: string): void {
  if (watches.has(agentId)) return;
  const stop = $effect.root(() => {
    $effect(() => {
      const store = tabsState.getStoreByConvId(convId);
      // Read what the status depends on, then recompute outside the tracking.
      void [store?.chatState, store?.pendingApproval, store?.pendingEscalation, store?.pendingUserChoice, store?.queuedSends.length, tabsState.tabs.length];
      queueMicrotask(() => {
        pageAgentRuntime().refresh(agentId);
        const record = pageAgentRuntime().get(agentId);
        if (record && (record.status === "closed" || record.status === "cancelled")) {
          watches.get(agentId)?.();
          watches.delete(agentId);
        }
      });
    });
  });
  watches.set(agentId, stop);
}

export function pageAgentRuntime(): AgentRuntime {
  if (runtime) return runtime;
  const r = new AgentRuntime({
    now: () => Date.now(),
    randomBytes: (n) => (globalThis.crypto?.getRandomValues ? globalThis.crypto.getRandomValues(new Uint8Array(n)) : null),
    storeOfConv: (convId) => asStore(tabsState.getStoreByConvId(convId)),
    activeStore: () => asStore(tabsState.getActiveStore()),
    createBackgroundTab() {
      const tabId = tabsState.createTab(false);
      const store = tabsState.getStore(tabId);
      return store ? { tabId, store: asStore(store)! } : null;
    },
    tabHolds: (tabId, convId) => tabsState.getStore(tabId)?.convId === convId,
    tabCount: () => tabsState.tabs.length,
    closeTab: (tabId) => void tabsState.closeTab(tabId),
    async openProject(store, path, reference) {
      if (reference.projectPath.replace(/\/+$/, "") === path.replace(/\/+$/, "")) return;
      await openProjectWithDocs(store as unknown as Parameters<typeof openProjectWithDocs>[0], path, "agentRuntime.spawn");
    },
    async persistReviewerRole(store, role) {
      persistConversationBody({ version: 4, convId: store.convId, title: store.convTitle, titleSource: "manual", messageIndex: 0, messages: [], nextMsgId: 1, savedAt: Date.now(), reviewerRole: role });
      return getConversationMeta(store.convId)?.reviewerRole === role;
    },
    waitForSend: (convId, ms) => waitForConvSend(convId, ms) as any,
    abort: (convId, reason) => void convAbort(convId)?.(reason as any),
    scheduleWake: (convId, reason, delay) => void wakeScheduler().scheduleDelay(convId, reason, delay),
    hasArmedWake: (convId) => wakeScheduler().pendingFor(convId).length > 0 || selfWakeDeliveries().needsMount(convId),
  });
  const spawn = r.spawn.bind(r);
  r.spawn = async (request) => {
    const record = await spawn(request);
    watchAgent(record.agentId, record.convId);
    return record;
  };
  runtime = r;
  return r;
}

/** One agent tool call, on this window's runtime. */
export const runAgentTool = (name: string, input: Record<string, unknown>, convId: string) => executeAgentTool(pageAgentRuntime(), name, input, convId);

/** What a tool card shows of a sub-agent, or null when this window launched none of that id. */
export function subAgentSummary(agentId: string) {
  const r = pageAgentRuntime().get(agentId);
  if (!r) return null;
  return {
    title: r.title,
    status: r.status,
    model: tabsState.getStoreByConvId(r.convId)?.selectedModel ?? r.model,
    message_count: pageAgentRuntime().messageCount(r),
    started_at_ms: r.startedAtMs,
    finished_at_ms: r.finishedAtMs,
    tab_id: r.tabId,
    report: r.reportText !== null ? { text: r.reportText } : null,
  };
}
