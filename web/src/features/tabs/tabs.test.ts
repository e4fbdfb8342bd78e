// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { currentWakeConditions, resetWakeFamiliesForTests, runWakeTick } from "$lib/liveness";
import { CHAT_SYSTEM_PROMPT } from "$features/agent";
import {
  getPersistedConversationById,
  hydrateConversationsFromDisk,
  persistConversationBody,
  resetPersistenceForTests,
  resetRecordsForTests,
} from "$features/chat";
import { ChatStore, composerHistoryOf } from "$features/chat-store/chatStore.svelte";
import { DEEP_SLEEP_IDLE_MS, MAX_TABS, OPEN_TABS_SESSION_KEY, TAB_LIMIT_NOTE, cleanGroupTitle, fallbackTitleFrom, resetTabsForTests, tabsState } from "./tabs";

const msg = (id: number, type = "user", content = `m${id}`) => ({ id, type, content, receivedAt: 1000 + id });
const body = (convId: string, messages: any[], extra: Record<string, unknown> = {}) => ({
  version: 4 as const,
  convId,
  title: convId,
  messageIndex: 1,
  messages,
  nextMsgId: 50,
  savedAt: 1,
  ...extra,
});

let shell: FakeShell;
let files: Map<string, any>;

beforeEach(() => {
  vi.useFakeTimers({ now: 10_000_000 });
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  localStorage.clear();
  resetRecordsForTests();
  resetPersistenceForTests();
  resetTabsForTests();
  files = new Map();
  shell = installFakeShell({
    append_park_event: () => null,
    conv_save: ({ convId, payload }) => void files.set(convId, JSON.parse(payload)),
    conv_save_delta: () => ({ seq: 1 }),
    conv_load_one: ({ convId }) => {
      if (!files.has(convId)) throw "introuvable";
      return structuredClone(files.get(convId));
    },
    conv_load_meta_all: () => [...files.values()].map((f) => ({ convId: f.convId, title: f.title, messageCount: f.messages.length, savedAt: 1, lastMessageAt: 1, messageIndex: 0 })),
    conv_delete: ({ convId }) => void files.delete(convId),
    conv_is_migrated: () => true,
  });
});
afterEach(() => {
  resetTabsForTests();
  shell.uninstall();
  resetPersistenceForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the chat store", () => {
  it("fills from a stored body: ids made unique, unfinished tools dropped, chat mode from the prompt, one restored event", () => {
    persistConversationBody(
      body("c", [msg(7), msg(7, "user", "bis"), { type: "assistant", content: "sans id" }, { ...msg(8, "tool", ""), toolEvent: { name: "read_file", status: "running" } }], {
        systemPrompt: CHAT_SYSTEM_PROMPT,
        trustMode: true,
        titleSource: "manual",
      }),
    );
    const store = new ChatStore({ convId: "c" });
    expect(store.messages.map((m) => m.id)).toEqual([7, 8, 9]);
    expect(store).toMatchObject({ convId: "c", convTitle: "c", convTitleSource: "manual", executionMode: "chat", trustMode: true, messageIndex: 1 });
    const events = shell.callsOf("append_park_event").map((c) => (c.args as any).entry);
    expect(events.filter((e) => e.event === "chat_state")).toEqual([expect.objectContaining({ from: "restored", to: "idle", conv_id: "c" })]);
    store.chatState = "idle";
    store.chatState = "streaming";
    expect(shell.callsOf("append_park_event").length).toBe(events.length + 1);
  });

  it("a fresh store ignores the stored active conversation; an unknown id starts a new one", () => {
    persistConversationBody(body("active", [msg(1)]));
    localStorage.setItem("zentrova.activeConvId", "active");
    expect(new ChatStore().convId).toBe("active");
    expect(new ChatStore({ fresh: true }).convId).not.toBe("active");
    expect(new ChatStore({ convId: "absent" }).messages).toEqual([]);
  });

  it("seeds the composer history from user texts and shell commands, without repeats in a row", () => {
    const history = composerHistoryOf([
      msg(1, "user", "salut"),
      msg(2, "user", "salut"),
      { ...msg(3, "system", ""), format: "card", bashLive: { command: "ls" } },
      { ...msg(4, "system", "```\n$ git status \nsortie"), format: "card" },
      msg(5, "user", "autre"),
    ] as any);
    expect(history).toEqual(["salut", "!ls", "!git status", "autre"]);
  });

  it("keeps the handover requirement once any round crossed it, and sums usage and cost", () => {
    const store = new ChatStore({ fresh: true });
    const usage = (tok_in: number) => ({ tok_in, tok_cr: 0, tok_cw: 0, tok_out: 10 });
    store.messages = [
      { ...msg(1, "assistant", "a"), usage: usage(190_000), contextLimit: 200_000, prices: { input: 1, cached_input: 0, output: 2 } },
      { ...msg(2, "assistant", "b"), usage: usage(1000), contextLimit: 200_000, costUsd: 0.5 },
    ] as any;
    expect(store.contextHandoverRequired).toBe(true);
    expect(store.lastContextTokens).toBe(1000);
    expect(store.totalTokens).toBe(191_020);
    expect(store.totalCostUsd).toBeCloseTo(0.19002 + 0.5);
    expect(store.convRounds.map((r) => r.prevContext)).toEqual([null, 190_000]);
  });

  it("keeps a round for every assistant message with usage, hidden ones unnumbered", () => {
    const store = new ChatStore({ fresh: true });
    const usage = (tok_in: number) => ({ tok_in, tok_cr: 0, tok_cw: 0, tok_out: 10 });
    const breakdown = { chars: { system: 4 } };
    store.messages = [
      msg(1, "user"),
      { ...msg(2, "assistant", ""), usage: usage(100), payloadBreakdown: breakdown },
      { ...msg(3, "tool", ""), toolEvent: { id: "t3", name: "read_file", status: "success" } },
      { ...msg(4, "assistant", "caché"), usage: usage(200), hidden: true },
      { ...msg(5, "assistant", "fin"), usage: usage(300), payloadBreakdown: {} },
    ] as any;
    expect(store.convRounds.map((r) => [r.anchorId, r.roundIndex, r.prevContext, r.prevBreakdown])).toEqual([
      [3, 1, null, null],
      [4, null, 100, breakdown],
      [5, 2, 200, breakdown],
    ]);
  });
});

describe("tabs", () => {
  const fill = (n: number) => {
    tabsState.ensureInit();
    while (tabsState.tabs.length < n) tabsState.createTab(false);
  };

  it("holds at most ten tabs, and tells the caller's user so; a conversation already open still comes forward", async () => {
    fill(MAX_TABS - 1);
    persistConversationBody(body("tenth", [msg(1)]));
    persistConversationBody(body("eleventh", [msg(1)]));
    await vi.advanceTimersByTimeAsync(5000);
    const said: string[] = [];
    const say = (note: string) => said.push(note);
    expect(await tabsState.openConversation("tenth", say)).toBe(true);
    expect(tabsState.createTab()).toBe(tabsState.activeTabId);
    const tenth = tabsState.activeTabId;
    await tabsState.setActive(tabsState.tabs[0]!.id);
    expect(await tabsState.openConversation("eleventh", say)).toBe(false);
    expect(tabsState.tabs).toHaveLength(MAX_TABS);
    expect(said).toEqual([TAB_LIMIT_NOTE]);
    expect(TAB_LIMIT_NOTE).toBe("10 onglets sont déjà ouverts, le maximum : ferme-en un pour ouvrir cette conversation.");
    expect(await tabsState.openConversation("tenth", say)).toBe(true);
    expect(tabsState.activeTabId).toBe(tenth);
    expect(said).toHaveLength(1);
    // Without a way to tell, the open still refuses quietly.
    expect(await tabsState.openConversation("eleventh")).toBe(false);
  });

  it("opens a conversation asked for twice at once in one tab", async () => {
    tabsState.ensureInit();
    files.set("twice", body("twice", [msg(1), msg(2, "assistant")]));
    const both = await Promise.all([tabsState.openConversation("twice"), tabsState.openConversation("twice")]);
    expect(both).toEqual([true, true]);
    expect(tabsState.tabs.filter((t) => t.store.convId === "twice")).toHaveLength(1);
    expect(tabsState.getActiveStore().convId).toBe("twice");
  });

  it("never closes the only tab; closing the active first tab activates the second", async () => {
    tabsState.ensureInit();
    const only = tabsState.activeTabId;
    await tabsState.closeTab(only);
    expect(tabsState.tabs.map((t) => t.id)).toEqual([only]);
    const second = tabsState.createTab(false);
    await tabsState.closeTab(only);
    expect(tabsState.activeTabId).toBe(second);
    expect(tabsState.tabs.find((t) => t.id === second)!.inactiveSince).toBeNull();
  });

  it("puts a quiescent hidden tab to sleep at exactly the idle limit, never one with text typed", async () => {
    tabsState.ensureInit();
    const idle = tabsState.createTab(false);
    const typing = tabsState.createTab(false);
    for (const id of [idle, typing]) tabsState.getStore(id)!.messages = [msg(1), msg(2, "assistant", "réponse")] as any;
    tabsState.getStore(typing)!.inputText = "en cours";
    const since = Date.now();
    for (const t of tabsState.tabs) if (t.id !== tabsState.activeTabId) t.inactiveSince = since;
    vi.setSystemTime(since + DEEP_SLEEP_IDLE_MS - 1);
    await tabsState.sweepDeepSleep();
    expect(tabsState.getStore(idle)!.deepSleeping).toBe(false);
    vi.setSystemTime(since + DEEP_SLEEP_IDLE_MS);
    await tabsState.sweepDeepSleep();
    const slept = tabsState.getStore(idle)!;
    expect(slept).toMatchObject({ deepSleeping: true, deepSleepMessageCount: 2, deepSleepHadAssistant: true, messages: [] });
    expect(tabsState.getStore(typing)!.deepSleeping).toBe(false);
    expect(getPersistedConversationById(slept.convId)).toBeNull();
    expect(files.has(slept.convId)).toBe(true);

    await tabsState.setActive(idle);
    expect(tabsState.activeTabId).toBe(idle);
    expect(slept.deepSleeping).toBe(false);
    expect(slept.messages.map((m) => m.content)).toEqual(["m1", "réponse"]);
  });

  it("sweeps as the wake family deep_sleep, every 30 s while shown and never while hidden, and says when a chat is busy", async () => {
    resetWakeFamiliesForTests();
    tabsState.ensureInit();
    const idle = tabsState.createTab(false);
    tabsState.getStore(idle)!.messages = [msg(1), msg(2, "assistant", "réponse")] as any;
    const since = Date.now();
    for (const t of tabsState.tabs) if (t.id !== tabsState.activeTabId) t.inactiveSince = since;
    const at = since + DEEP_SLEEP_IDLE_MS;
    vi.setSystemTime(at);
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    expect(runWakeTick(at)).not.toContain("deep_sleep");
    visibility.mockReturnValue("visible");
    expect(runWakeTick(at + 5000)).not.toContain("deep_sleep");
    expect(runWakeTick(at + 30_000)).toContain("deep_sleep");
    await vi.advanceTimersByTimeAsync(0);
    expect(tabsState.getStore(idle)!.deepSleeping).toBe(true);

    expect(currentWakeConditions().busy).toBe(false);
    tabsState.getActiveStore().chatState = "streaming";
    expect(currentWakeConditions().busy).toBe(true);
    resetWakeFamiliesForTests();
  });

  it("a failed wake keeps the tab asleep and the switch undone", async () => {
    tabsState.ensureInit();
    const first = tabsState.activeTabId;
    const other = tabsState.createTab(false);
    const store = tabsState.getStore(other)!;
    store.deepSleeping = true;
    await tabsState.setActive(other);
    expect(tabsState.activeTabId).toBe(first);
    expect(store.rehydrationError).toBe(`Conversation introuvable : ${store.convId}`);
  });

  it("answers the trust of the tab holding the conversation, and false when none holds it", () => {
    tabsState.ensureInit();
    tabsState.getActiveStore().trustMode = true;
    const other = tabsState.getStore(tabsState.createTab(false))!;
    expect(tabsState.trustModeForConv(tabsState.getActiveStore().convId)).toBe(true);
    expect(tabsState.trustModeForConv(other.convId)).toBe(false);
    expect(tabsState.trustModeForConv("no-tab-holds-it")).toBe(false);
    expect(tabsState.trustModeForConv("")).toBe(false);
  });

  it("a window of empty tabs leaves the stored session alone; a session of deleted conversations is dropped", async () => {
    localStorage.setItem(OPEN_TABS_SESSION_KEY, JSON.stringify({ convIds: ["gone"], activeIdx: 0, tabs: [{ convId: "gone" }, { empty: true }] }));
    tabsState.ensureInit();
    tabsState.createTab();
    expect(JSON.parse(localStorage.getItem(OPEN_TABS_SESSION_KEY)!).convIds).toEqual(["gone"]);
    await hydrateConversationsFromDisk();
    tabsState.conversationIndexReady = true;
    expect(tabsState.hasRestorableSession()).toBe(false);
    expect(localStorage.getItem(OPEN_TABS_SESSION_KEY)).toBeNull();
  });

  it("restores a stored session once the index is ready", async () => {
    files.set("kept", body("kept", [msg(1), msg(2, "assistant")]));
    localStorage.setItem(OPEN_TABS_SESSION_KEY, JSON.stringify({ convIds: ["gone", "kept"], activeIdx: 1, tabs: [{ convId: "gone" }, { convId: "kept", projectPath: "/p/" }] }));
    tabsState.ensureInit();
    expect(tabsState.hasRestorableSession()).toBe(false);
    await hydrateConversationsFromDisk();
    tabsState.conversationIndexReady = true;
    expect(await tabsState.restorePreviousSession()).toBe(true);
    expect(tabsState.tabs.map((t) => t.store.convId)).toEqual(["kept"]);
    expect(tabsState.getActiveStore().projectPath).toBe("/p");
  });

  it("a reload the page starts itself comes back with its layout, and the one-shot key goes", () => {
    persistConversationBody(body("r1", [msg(1)]));
    localStorage.setItem("zentrova.restoreOnReload", JSON.stringify({ convIds: ["r1"], activeIdx: 1, tabs: [{ empty: true }, { convId: "r1" }] }));
    tabsState.ensureInit();
    expect(tabsState.tabs.map((t) => t.store.convId === "r1")).toEqual([false, true]);
    expect(tabsState.getActiveStore().convId).toBe("r1");
    expect(localStorage.getItem("zentrova.restoreOnReload")).toBeNull();
  });

  it("duplicates a tab with its pictures and a copy title, but not a streaming one", async () => {
    tabsState.ensureInit();
    const src = tabsState.getActiveStore();
    src.convTitle = "Budget";
    src.messages = [msg(1), msg(2, "assistant", "ok")] as any;
    const id = await tabsState.duplicateTab(tabsState.activeTabId);
    const copy = tabsState.getStore(id!)!;
    expect(copy.convId).not.toBe(src.convId);
    expect(copy.messages.map((m) => m.content)).toEqual(["m1", "ok"]);
    expect(copy.convTitle).toBe("Budget — copie");
    src.chatState = "streaming";
    expect(await tabsState.duplicateTab(tabsState.activeTabId)).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(files.get(copy.convId)?.title).toBe("Budget — copie");
  });

  it("moves a grouped tab with its whole group, and not onto a member of its own group", () => {
    fill(4);
    const [a, b, c, d] = tabsState.tabs;
    b!.store.sessionState = { convgroup_id: "g", convgroup_page: 2 };
    c!.store.sessionState = { convgroup_id: "g", convgroup_page: 1 };
    tabsState.moveTab(b!.id, c!.id, "before");
    expect(tabsState.tabs).toEqual([a, b, c, d]);
    tabsState.moveTab(b!.id, d!.id, "after");
    expect(tabsState.tabs.map((t) => t.id)).toEqual([a!.id, d!.id, c!.id, b!.id]);
    tabsState.moveTab(a!.id, b!.id, "after");
    expect(tabsState.tabs.map((t) => t.id)).toEqual([d!.id, c!.id, b!.id, a!.id]);
  });

  it("opens a worktree tab on its project root, and cleans titles for groups and sleeping tabs", () => {
    tabsState.ensureInit();
    tabsState.getActiveStore().projectPath = "/home/u/proj/.claude/worktrees/is-12-fix-login-0123abcd";
    const id = tabsState.createTab();
    expect(tabsState.getStore(id)!.projectPath).toBe("/home/u/proj");
    expect(cleanGroupTitle("♻️ 3 - Migration base")).toBe("Migration base");
    expect(cleanGroupTitle("♻ Migration")).toBe("Migration");
    expect(fallbackTitleFrom("/plan peux-tu corriger le **bug** de connexion dans [app]")).toBe("peux-tu corriger bug");
    expect(fallbackTitleFrom("extraordinairement compliqué problématique")).toBe("extraordinairement compli…");
  });
});
