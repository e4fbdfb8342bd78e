// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { createWakeDelivery, requestWake } from "$features/agent-loop";
import { createTurnFinish } from "$features/agent-loop/turnFinish";
import { createChatRunners } from "$features/agent-loop/runners";
import { resetWakeDeliveryForTests } from "../agent-loop/wakeDelivery";
import { createUserMessage, createAssistantMessage, isAutoMode, setAutoMode, type ChatSendInput } from "$features/chat";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import { createCoalescingRunner, createConversationLifecycle, NO_DISTINCT_TARGET_TEXT, type LifecycleTabs } from "./lifecycle";
import { reconcileOrphanToolBlocks } from "$features/chat-store";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell({ tts_stop: () => null, conv_delete: () => null });
  setGuardStorage(memoryStorage());
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
  resetWakeDeliveryForTests();
});

/** A tab list of plain stores; a handoff tab is a fresh store. */
function fakeTabs(stores: ChatStore[], max = 10): LifecycleTabs & { closed: string[] } {
  const ids = new Map<string, ChatStore>(stores.map((s, i) => [`tab-${i}`, s]));
  const closed: string[] = [];
  return {
    closed,
    createTabFromHandoff(_text, _title, sourceConvId) {
      if (ids.size >= max) return "tab-0";
      const store = new ChatStore({ fresh: true });
      store.handoverSourceConvId = sourceConvId;
      const id = `tab-${ids.size}`;
      ids.set(id, store);
      return id;
    },
    async closeTab(tabId) {
      closed.push(tabId);
      ids.delete(tabId);
    },
    getStore: (tabId) => ids.get(tabId) ?? null,
    getStoreByConvId: (convId) => [...ids.values()].find((s) => s.convId === convId) ?? null,
    persistSession: () => {},
  };
}

function streamingTurn(store: ChatStore, text: string, first = true) {
  if (!first) store.messages.push(createUserMessage("avant"), { ...createAssistantMessage(), content: "réponse", streaming: false });
  const user = createUserMessage(text);
  store.messages.push(user);
  store.messages.push(createAssistantMessage());
  store.chatState = "streaming";
  store.sendInFlight = true;
  store.abortController = new AbortController();
  store.abortableDraftRestore = { userMessageId: user.id, turnHadEffects: false, text, images: [], docs: [] };
}

describe("stopGeneration", () => {
  it("gives the draft back before any effect, and deletes a conversation whose first message it cut", async () => {
    const store = new ChatStore({ fresh: true });
    const lc = createConversationLifecycle({ store, tabs: fakeTabs([store]), defer: (fn) => fn() });
    streamingTurn(store, "premier");
    expect(lc.stopGeneration()).toBe("stopped");
    expect([store.messages, store.inputText, store.chatState, store.sendInFlight]).toEqual([[], "premier", "idle", false]);
    await vi.waitFor(() => expect(shell.callsOf("tts_stop")).toHaveLength(1));

    const later = new ChatStore({ fresh: true });
    const lc2 = createConversationLifecycle({ store: later, tabs: fakeTabs([later]), defer: (fn) => fn() });
    streamingTurn(later, "second", false);
    lc2.stopGeneration();
    expect(later.messages.map((m) => m.content)).toEqual(["avant", "réponse"]);
    expect(later.inputText).toBe("second");
  });

  it("defers a stop during an uninterruptible step, and a second stop ends the turn", () => {
    const store = new ChatStore({ fresh: true });
    const lc = createConversationLifecycle({ store, tabs: fakeTabs([store]) });
    streamingTurn(store, "x", false);
    store.abortableDraftRestore = null;
    store.messages.at(-1)!.content = "en cours";
    store.uninterruptibleStep = "le commit";
    setAutoMode(store.convId, true);
    expect(lc.stopGeneration()).toBe("deferred");
    expect(store.chatState).toBe("streaming");
    expect(store.messages.at(-1)!.content).toBe(
      "⏸ Stop reçu : le commit ne s’interrompt pas. Le tour s’arrêtera à sa fin, sans appel au modèle. Stop à nouveau pour rendre la main tout de suite.",
    );
    expect(isAutoMode(store.convId)).toBe(true);
    expect(lc.stopGeneration()).toBe("stopped");
    expect(store.chatState).toBe("idle");
    expect(isAutoMode(store.convId)).toBe(false);
    expect([store.sendInFlight, store.abortController, store.stopDeferred]).toEqual([false, null, false]);
  });

  it("puts the first of three queued sends back in the composer and keeps two, paused", () => {
    const store = new ChatStore({ fresh: true });
    const lc = createConversationLifecycle({ store, tabs: fakeTabs([store]) });
    streamingTurn(store, "x", false);
    store.abortableDraftRestore = null;
    store.queuedSends = ["a", "b", "c"].map((text) => ({ text, images: [] })) as never;
    const choice = vi.fn();
    store.pendingUserChoice = { callId: "q", resolve: choice };
    lc.stopGeneration();
    expect(store.inputText).toBe("a");
    expect(store.queuedSends.map((q) => q.text)).toEqual(["b", "c"]);
    expect(store.queuedSendsPaused).toBe(true);
    expect(choice).toHaveBeenCalledWith({ kind: "answered", answer: "" });
    expect(store.pendingUserChoice).toBeNull();
  });
});

describe("persistShutdownCheckpoint", () => {
  it("merges two calls made during a running pass into one more pass, and keeps a failed flush for the next call", async () => {
    const passes: boolean[] = [];
    let release!: () => void;
    let fail = false;
    const run = createCoalescingRunner(async (flush) => {
      passes.push(flush);
      if (passes.length === 1) await new Promise<void>((r) => (release = r));
      if (fail) throw new Error("disk");
    });
    const first = run();
    const second = run(true);
    const third = run();
    release();
    await Promise.all([first, second, third]);
    expect(passes).toEqual([false, true]);

    fail = true;
    await expect(run(true)).rejects.toThrow("disk");
    fail = false;
    await run();
    expect(passes.slice(2)).toEqual([true, true]);
  });
});

describe("createCompactHandoffTab", () => {
  it("fails with the tab-limit text when no distinct tab opened", async () => {
    const store = new ChatStore({ fresh: true });
    const lc = createConversationLifecycle({ store, tabs: fakeTabs([store], 1), invoke: async () => null as never });
    await expect(lc.createCompactHandoffTab()).rejects.toThrow(NO_DISTINCT_TARGET_TEXT);
  });

  it("closes the new tab again when the session copy fails", async () => {
    const store = new ChatStore({ fresh: true });
    const tabs = fakeTabs([store]);
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "session_state_copy_to") return { is_error: true, content: "aucun session_state source pour x" };
      return null;
    });
    const lc = createConversationLifecycle({ store, tabs, invoke: invoke as never });
    await expect(lc.createCompactHandoffTab()).rejects.toThrow("Session state non copié : aucun session_state source pour x");
    expect(tabs.closed).toEqual(["tab-1"]);
  });

  it("moves an in-progress queue to the target without the handover command, and arms the bootstrap", async () => {
    const store = new ChatStore({ fresh: true });
    store.convTitle = "Refonte";
    store.sessionState = { sujet: "API", todo: [{ text: "finir", done: false }] };
    store.autoContextHandoverStatus = "in_progress";
    store.queuedSends = [{ text: "/ke-handover", images: [] }, { text: "puis ça", images: [] }] as never;
    const tabs = fakeTabs([store]);
    const invoke = vi.fn(async (cmd: string, _args?: unknown) => (cmd === "session_state_copy_to" ? { is_error: false, content: "ok" } : cmd === "exec_bash" ? { exit_code: 0, stdout: "" } : null));
    const started: unknown[] = [];
    const onStart = (e: Event) => started.push((e as CustomEvent).detail);
    window.addEventListener("zentrova:start-handoff-bootstrap", onStart);
    store.projectPath = "/p";
    const lc = createConversationLifecycle({ store, tabs, invoke: invoke as never });
    const out = await lc.createCompactHandoffTab();
    window.removeEventListener("zentrova:start-handoff-bootstrap", onStart);
    const target = tabs.getStore(out.tabId)!;
    expect(out).toMatchObject({ title: "Reprise — Refonte", convId: target.convId });
    expect(target.pendingHandoffQueuedSends).toEqual([{ text: "puis ça", images: [] }]);
    expect(store.queuedSends).toEqual([]);
    expect(target.sessionState).toMatchObject({ sujet: "API", conv_id: target.convId });
    expect(target.pendingAutoHandoffText).toContain("- **O1** — finir");
    expect(target.pendingAutoHandoffText).toContain("```\ncwd: /p\n(working tree clean)\n```");
    expect(started).toEqual([{ convId: target.convId }]);
    const copy = invoke.mock.calls.find(([c]) => c === "session_state_copy_to")!;
    expect(copy[1]).toEqual({ fromConvId: store.convId, toConvId: target.convId, handover: true, convgroupTitle: "Refonte" });
  });

  it("the model's conversation_handover reaches the new tab through the runner context", async () => {
    const source = new ChatStore({ fresh: true });
    source.sessionState = { sujet: "API" };
    const tabs = fakeTabs([source]);
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "session_state_copy_to") return { is_error: false, content: "ok" };
      if (cmd === "session_state_read") return { state: { sujet: "API", convgroup_page: 1, convgroup_title: "API" } };
      return null;
    });
    const lc = createConversationLifecycle({ store: source, tabs, invoke: invoke as never });
    const results: string[] = [];
    const finish = createTurnFinish({ store: source, sweptToolIds: source.sweptToolIds, reconcileOrphanToolBlocks: (r) => reconcileOrphanToolBlocks(source, r) });
    const runners = createChatRunners(
      {
        chatStore: source,
        requestToolApproval: async () => "allow_once",
        createCompactHandoffTab: (_t, id) => lc.createCompactHandoffTab("contexte dépassé", id),
        handoverPorts: { storeOf: (id) => tabs.getStoreByConvId(id), rename: () => {} },
        send: async (input: ChatSendInput) => {
          const last = (input.messages as Array<{ role: string; content: unknown }>).at(-1);
          if (last?.role === "user" && Array.isArray(last.content)) results.push(JSON.stringify(last.content));
          if (results.length === 0) input.onToolUse?.({ id: "h1", name: "conversation_handover", input: {} });
          else input.onTextDelta("fini");
          input.onDone();
        },
      },
      finish,
    );
    source.messages.push(createUserMessage("passe la main"));
    source.abortController = new AbortController();
    source.chatState = "streaming";
    await runners.runAgenticChat(source.abortController, "k", [{ role: "user", content: "passe la main" }], "");
    const target = tabs.getStore("tab-1")!;
    expect(target).toBeTruthy();
    expect(target.pendingAutoHandoffText).toMatch(/^# Reprise de conversation/);
    expect(source.handoverState).toBe("due");
    expect(results.join("")).not.toContain("Passation indisponible");
  });
});

describe("wake delivery", () => {
  it("drops a wake parked for a handed-over conversation with the notice naming the successor", () => {
    const notices: string[] = [];
    const traces: unknown[] = [];
    const delivery = createWakeDelivery({
      convId: () => "c1",
      isBusy: () => false,
      handedOver: () => ({ successor: "c2" }),
      appendSystemMessage: (t) => notices.push(t),
      sendSynthetic: async () => {
        throw new Error("must not send");
      },
      traceDropped: (d) => traces.push(d),
    });
    requestWake("c1", "relire les logs", "delay");
    delivery.deliver("relire les logs", "delay", "c1");
    expect(notices).toEqual([
      "⏰ **Réveil abandonné** — relire les logs\n\nCette conversation a passé la main : elle est close en écriture. Le travail se poursuit dans la conversation successeure `c2`.",
    ]);
    expect(traces).toEqual([{ action: "self_wake_dropped_done", conv_id: "c1", successor_conv: "c2", kind: "delay", reason: "relire les logs" }]);
  });

  it("drops an automatic-mode reminder once the mode is off, and sends it through the mode's sender while on", async () => {
    const sent: string[] = [];
    let on = false;
    const delivery = createWakeDelivery({
      convId: () => "c3",
      isBusy: () => false,
      autoModeOn: () => on,
      appendSystemMessage: () => {},
      sendSynthetic: async (t) => void sent.push(`plain:${t}`),
      sendAutoMode: async (t) => void sent.push(`auto:${t}`),
    });
    requestWake("c3", "Mode Auto : continue", "delay");
    delivery.deliver("", "delay", "c3");
    on = true;
    requestWake("c3", "Mode Auto : continue", "delay");
    delivery.deliver("", "delay", "c3");
    expect(sent).toEqual(["auto:Mode Auto : continue"]);
  });
});
