// The UI-issue report's view of the tabs, read from plain tab records without a DOM.
import { describe, expect, it } from "vitest";
import { issueChatPorts, type ReportTabs } from "./issuePorts";

type Store = ReportTabs["tabs"][number]["store"];
const store = (over: Partial<Store>): Store =>
  ({
    convId: "c1",
    convTitle: "",
    selectedModel: "m",
    chatState: "idle",
    messages: [],
    toolCount: 0,
    errorCount: 0,
    convLastActivityAt: null,
    sendInFlight: false,
    queuedSendsPaused: false,
    queuedSends: [],
    projectPath: "",
    ...over,
  }) as unknown as Store;

describe("the issue report's chat ports", () => {
  it("lists each tab with its index, whether it is active and its facts; an empty title is none", () => {
    const a = store({ convId: "a", convTitle: "Devis", toolCount: 2, errorCount: 1, convLastActivityAt: 42 });
    const b = store({ convId: "b", messages: [{ type: "user" }] as never });
    const ports = issueChatPorts({ tabs: [{ id: "t1", store: a }, { id: "t2", store: b }], activeTabId: "t2", getActiveStore: () => b });
    expect(ports.tabs()).toEqual([
      { index: 0, active: false, conv_id: "a", title: "Devis", model: "m", state: "idle", message_count: 0, tool_count: 2, error_count: 1, last_activity_at: 42 },
      { index: 1, active: true, conv_id: "b", title: null, model: "m", state: "idle", message_count: 1, tool_count: 0, error_count: 0, last_activity_at: null },
    ]);
    expect(ports.activeTabId()).toBe("t2");
  });

  it("describes the active chat with its send state, and its project (none when empty)", () => {
    const s = store({ convId: "a", sendInFlight: true, queuedSendsPaused: true, queuedSends: [1, 2] as never, projectPath: "/p" });
    const ports = issueChatPorts({ tabs: [{ id: "t1", store: s }], activeTabId: "t1", getActiveStore: () => s });
    expect(ports.activeChat()?.send).toEqual({ send_in_flight: true, queued_sends_paused: true, queued_send_count: 2 });
    expect(ports.activeProject()).toBe("/p");
    const none = issueChatPorts({ tabs: [], activeTabId: "", getActiveStore: () => null });
    expect(none.activeChat()).toBeNull();
    expect(none.activeProject()).toBeNull();
  });

  it("shows an error in the active chat as an error message", () => {
    const s = store({ messages: [] });
    issueChatPorts({ tabs: [{ id: "t1", store: s }], activeTabId: "t1", getActiveStore: () => s }).showError("envoi impossible", "E1");
    expect(s.messages).toHaveLength(1);
    expect(s.messages[0]).toMatchObject({ type: "error" });
  });
});
