import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { skillsStore } from "$features/skills";
import { setFlavor } from "$lib/flavor";
import { loadCfg, setCfgValue } from "$lib/tuning";
import { setSkillsEnvironmentForTests } from "../skills/store";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { recordConvJobResult, type ToolOutcome } from "$features/agent-loop";
import { createTurnFinish } from "$features/agent-loop/turnFinish";
import { createChatRunners } from "$features/agent-loop/runners";
import { createToolMessage, createUserMessage, transportPart, type ChatSendInput } from "$features/chat";
import { sendFlowPart } from "$features/send-flow";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import { answerApproval, approvalKeyDecision, requestToolApproval } from "$features/composer/approvalCard";
import { createSendMessage, type SendContext } from "./sendMessage";
import { reconcileOrphanToolBlocks } from "$features/chat-store";
import { queueComposerSend, takeIdleWork } from "$features/composer/queuedSends";
import { createConversationLifecycle, type LifecycleTabs } from "$features/tabs/lifecycle";

type Script = (input: ChatSendInput, round: number) => Promise<void> | void;

/** A tab's send path on the real runners, with a scripted model and tool runner. */
function tab(script: Script, key: string | null = "k", ports?: SendContext["ports"]) {
  const store = new ChatStore();
  store.projectPath = "/proj";
  const requests: ChatSendInput[] = [];
  const ran: string[] = [];
  let apiKey = key;
  const runners = createChatRunners(
    {
      chatStore: store,
      requestToolApproval: (call) => requestToolApproval(store, call),
      send: async (input) => {
        requests.push({ ...input, messages: JSON.parse(JSON.stringify(input.messages)) });
        await script(input, requests.length - 1);
      },
      runTool: async (call): Promise<ToolOutcome> => {
        ran.push(call.name);
        return { output: `ran ${String(call.input.command)}`, isError: false };
      },
    },
    createTurnFinish({ store, sweptToolIds: store.sweptToolIds, reconcileOrphanToolBlocks: (r) => reconcileOrphanToolBlocks(store, r) }),
  );
  // The context build's notes are its own tests' business; here the turn goes as typed.
  const view = createSendMessage({ store, runners, getApiKey: () => apiKey, contextBuild: null, ...(ports ? { ports } : {}) });
  const { stopGeneration } = createConversationLifecycle({ store, tabs: { persistSession: () => {} } as unknown as LifecycleTabs, invoke: async () => null as never });
  return { store, requests, ran, ...view, stopGeneration, setKey: (k: string) => (apiKey = k) };
}

// Polls up to 5 s: a first tool call loads its chunks, slow on a busy machine.
const until = async (cond: () => boolean) => {
  const deadline = Date.now() + 5000;
  while (!cond() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 1));
  expect(cond()).toBe(true);
};

let shell: FakeShell;
// The flow's chunks load at the first send; here once, so no turn below waits on their transform.
beforeAll(() => Promise.all([sendFlowPart.load(), transportPart.load()]), 30_000);
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = installFakeShell({ append_park_event: () => null });
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
});

describe("the send path of a tab", () => {
  it("runs an agent turn whose tool call waits on the approval card, then ends idle on the model's text", async () => {
    const t = tab((input, round) => {
      if (round === 0) input.onToolUse?.({ id: "c1", name: "run_bash", input: { command: "echo hi > made.txt" } });
      else input.onTextDelta("C'est fait.");
      input.onDone();
    });
    t.store.inputText = "  crée made.txt  ";
    const turn = t.sendMessage();
    await until(() => t.store.pendingApproval !== null);
    expect(t.store.inputText).toBe("");
    expect(t.store.chatState).toBe("awaiting_user");
    expect(t.store.messages.find((m) => m.type === "tool")?.toolEvent).toMatchObject({ name: "run_bash", status: "pending_approval" });
    answerApproval(t.store, "allow_once");
    await turn;

    expect(t.ran).toEqual(["run_bash"]);
    expect(t.requests[0]!.messages).toEqual([{ role: "user", content: "crée made.txt" }]);
    expect((t.requests[1]!.messages as any[]).at(-1).content[0]).toMatchObject({ type: "tool_result", tool_use_id: "c1", content: "ran echo hi > made.txt" });
    expect(t.store.messages.map((m) => m.type)).toEqual(["user", "tool", "assistant"]);
    expect(t.store.messages.at(-1)).toMatchObject({ content: "C'est fait.", streaming: false });
    expect([t.store.chatState, t.store.sendInFlight, t.store.pendingApproval]).toEqual(["idle", false, null]);
    const origin = shell.callsOf("append_park_event").map((c) => (c.args as any).entry).find((e) => e.event === "turn_origin");
    expect(origin).toMatchObject({ origin: "user", assistant_bubbles: 1, refused_forced_text: 0 });
  });

  it("sends nothing for a blank composer or while a turn runs, and keeps the text", async () => {
    const t = tab((input) => input.onDone());
    t.store.inputText = "   ";
    await t.sendMessage();
    t.store.inputText = "encore";
    t.store.chatState = "streaming";
    await t.sendMessage();
    expect(t.requests).toHaveLength(0);
    expect(t.store.inputText).toBe("encore");
    expect(t.store.messages).toEqual([]);
  });

  describe("its first send, while the tab's flow loads", () => {
    const reply: Script = (input) => {
      input.onTextDelta("Reçu.");
      input.onDone();
    };
    const sentTexts = (t: ReturnType<typeof tab>) => t.requests.map((r) => (r.messages.at(-1) as { content?: unknown } | undefined)?.content);

    it("holds the tab from the press and sends the text it was pressed with", async () => {
      const t = tab(reply);
      t.store.inputText = "bonjour";
      const turn = t.sendMessage();
      expect(t.store.sendInFlight).toBe(true);
      // A second press on the text still shown queues nothing.
      expect([queueComposerSend(t.store), t.store.queuedSends]).toEqual([false, []]);
      t.store.inputText = "bonjour, et aussi";
      await turn;
      expect(sentTexts(t)).toEqual(["bonjour"]);
      expect([t.store.chatState, t.store.sendInFlight]).toEqual(["idle", false]);
    });

    it("is dropped by a stop, its text left in the composer", async () => {
      const t = tab(reply);
      t.store.inputText = "bonjour";
      const turn = t.sendMessage();
      t.stopGeneration();
      await turn;
      expect(t.requests).toEqual([]);
      expect([t.store.inputText, t.store.sendInFlight, t.store.messages]).toEqual(["bonjour", false, []]);
    });

    it("lets a press made meanwhile wait in the queue and go after it with its own text", async () => {
      // As in the guided tour: the first text is refused, the one typed over it is sent.
      const gated: string[] = [];
      const t = tab(reply, "k", { tourSendGate: (text) => (gated.push(text), text === "hello" ? "refused" : "pass") });
      t.store.inputText = "hello";
      const first = t.sendMessage();
      t.store.inputText = "la vraie question";
      // The composer's press on a tab in flight.
      expect(queueComposerSend(t.store)).toBe(true);
      await first;
      expect([gated, t.store.inputText]).toEqual([["hello"], ""]);
      const work = takeIdleWork(t.store);
      if (work.kind !== "send") throw new Error(`idle work: ${work.kind}`);
      await t.sendMessage({ queuedPayload: { text: work.item.text, images: work.item.images }, origin: "queued_send" });
      expect(gated).toEqual(["hello", "la vraie question"]);
      expect(sentTexts(t)).toEqual(["la vraie question"]);
      expect(t.store.messages.filter((m) => m.type === "user").map((m) => m.content)).toEqual(["la vraie question"]);
    });
  });

  it("without a key opens the key dialog and sends once the key is entered", async () => {
    const t = tab((input) => {
      input.onTextDelta("Bonjour");
      input.onDone();
    }, null);
    t.store.inputText = "salut";
    await t.sendMessage();
    expect([t.store.showApiKeyDialog, t.store.inputText, t.requests.length]).toEqual([true, "salut", 0]);
    t.setKey("zk-1");
    await t.replayParkedSend();
    await t.replayParkedSend();
    expect(t.requests.map((r) => r.apiKey)).toEqual(["zk-1"]);
    expect(t.store.messages.map((m) => [m.type, m.content])).toEqual([["user", "salut"], ["assistant", "Bonjour"]]);
  });

  it("stop ends a streaming turn at once: idle, reply marked interrupted, the old run detached", async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let late!: ChatSendInput;
    const t = tab(async (input) => {
      late = input;
      input.onTextDelta("Je commen");
      await held;
      input.onTextDelta("ce tard");
      input.onDone();
    });
    t.store.inputText = "longue réponse";
    const turn = t.sendMessage();
    await until(() => t.store.messages.at(-1)?.content === "Je commen");
    const controller = t.store.abortController!;
    expect(t.stopGeneration()).toBe("stopped");
    expect(controller.signal.aborted).toBe(true);
    expect([t.store.chatState, t.store.sendInFlight, t.store.abortController]).toEqual(["idle", false, null]);
    release();
    await turn;
    expect(late).toBeDefined();
    expect(t.store.messages.at(-1)).toMatchObject({ type: "assistant", content: "Je commen", interrupted: true, stopReason: "user_interrupted" });
    expect(t.store.chatState).toBe("idle");
  });

  it("stop before the reply's first text gives the typed text back to the composer and removes the turn", async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const t = tab(async (input) => {
      await held;
      input.onDone();
    });
    t.store.inputText = "trop tôt";
    const turn = t.sendMessage();
    await until(() => t.store.chatState === "streaming" && t.store.abortController !== null);
    t.stopGeneration();
    release();
    await turn;
    expect([t.store.inputText, t.store.messages, t.store.chatState, t.store.abortableDraftRestore]).toEqual(["trop tôt", [], "idle", null]);
  });

  it("stop while a card waits refuses the call and drops its unfinished card", async () => {
    const t = tab((input) => {
      input.onToolUse?.({ id: "c9", name: "run_bash", input: { command: "rm -rf build" } });
      input.onDone();
    });
    t.store.inputText = "nettoie";
    const turn = t.sendMessage();
    await until(() => t.store.pendingApproval !== null);
    t.stopGeneration();
    await turn;
    expect(t.ran).toEqual([]);
    expect(t.store.messages.some((m) => m.type === "tool")).toBe(false);
    expect(t.store.sweptToolIds.has("c9")).toBe(true);
    expect([t.store.chatState, t.store.pendingApproval]).toEqual(["idle", null]);
  });
});

describe("the send path and the context build", () => {
  it("gives the first agent turn its user context and the session reminder in the turn's prefix", async () => {
    const store = new ChatStore();
    store.projectPath = "";
    let sent: any[] = [];
    const view = createSendMessage({
      store,
      getApiKey: () => "k",
      runners: {
        runSimpleChat: async () => {},
        runAgenticChat: async (_c, _k, messages) => {
          sent = messages;
          store.chatState = "idle";
        },
      },
    });
    store.inputText = "bonjour";
    await view.sendMessage();
    expect(store.userContext).toContain("<no_project>");
    expect(sent.at(-1).content).toMatch(/^<sys>[\s\S]*🤖 modèle=[\s\S]*<\/sys>\n\nbonjour$/);
  });
});

describe("the approval card", () => {
  it("answers once, returns the chat to streaming, and lets a newer card wait behind the open one", async () => {
    const store = new ChatStore();
    store.chatState = "streaming";
    const first = requestToolApproval(store, { id: "a", name: "run_bash", input: {} });
    const second = requestToolApproval(store, { id: "b", name: "edit_file", input: {} });
    // The open card is not answered for the user: it stays until they answer it.
    expect(store.pendingApproval?.toolCall.id).toBe("a");
    answerApproval(store, "allow_once");
    expect(await first).toBe("allow_once");
    await vi.waitFor(() => expect(store.pendingApproval?.toolCall.id).toBe("b"));
    answerApproval(store, "trust_session");
    answerApproval(store, "reject");
    expect(await second).toBe("trust_session");
    expect([store.pendingApproval, store.chatState]).toEqual([null, "streaming"]);
  });
});

describe("the approval card's keys", () => {
  it.each([
    [{ key: "Enter" }, "run_bash", "allow_once"],
    [{ key: "Escape" }, "run_bash", "reject"],
    [{ key: "Enter", ctrlKey: true, shiftKey: true }, "run_bash", "trust_session"],
    [{ key: "Enter", metaKey: true, shiftKey: true }, "edit_file", "trust_session"],
    [{ key: "Enter", ctrlKey: true, shiftKey: true }, "update_app_settings", null],
    [{ key: "Enter", ctrlKey: true, shiftKey: true }, "generate_image", null],
    [{ key: "Enter", ctrlKey: true, shiftKey: true }, "open_project", null],
    [{ key: "Enter", metaKey: true, shiftKey: true }, "calendar", null],
    [{ key: "Enter", ctrlKey: true, shiftKey: true }, "contacts", null],
    [{ key: "Enter", ctrlKey: true, shiftKey: true }, "notes", null],
    [{ key: "Enter", ctrlKey: true, shiftKey: true }, "update_context_settings", null],
    [{ key: "Enter" }, "generate_image", "allow_once"],
    [{ key: "Enter", shiftKey: true }, "run_bash", null],
    [{ key: "a" }, "run_bash", null],
  ])("%o on %s gives %s", (keys, tool, decision) => {
    expect(approvalKeyDecision({ shiftKey: false, ctrlKey: false, metaKey: false, ...keys }, tool)).toBe(decision);
  });
});

describe("the tool-result rewind of a tab", () => {
  const withToolTail = (t: ReturnType<typeof tab>) => {
    t.store.messages = [
      createUserMessage("lis a.txt"),
      createToolMessage({ id: "c1", name: "read_file", input: { path: "a.txt" }, status: "error", isError: true, result: "introuvable" }),
    ];
    t.store.toolResultRewind = { toolCallId: "c1" };
  };

  it("takes the next plain send as the tool's result and runs the turn on from it", async () => {
    const t = tab((input) => {
      input.onTextDelta("Merci, je reprends.");
      input.onDone();
    });
    withToolTail(t);
    t.store.inputText = "contenu corrigé";
    await t.sendMessage();
    expect(t.store.messages.map((m) => m.type)).toEqual(["user", "tool", "assistant"]);
    expect(t.store.messages[1]!.toolEvent).toMatchObject({ status: "success", isError: false, result: "contenu corrigé" });
    const sent = t.requests[0]!.messages as any[];
    expect(sent.at(-1).content[0]).toMatchObject({ type: "tool_result", tool_use_id: "c1", content: "contenu corrigé", is_error: false });
    expect([t.store.inputText, t.store.toolResultRewind, t.store.chatState, t.store.sendInFlight]).toEqual(["", null, "idle", false]);
    const origin = shell.callsOf("append_park_event").map((c) => (c.args as any).entry).find((e) => e.event === "turn_origin");
    expect(origin).toMatchObject({ origin: "synthetic:rewind_tool_result", assistant_bubbles: 1, refused_forced_text: 0, welcome_mission: false });
  });

  it("leaves synthetic sends to the ordinary path, and asks for a key before resuming", async () => {
    const t = tab((input) => input.onDone(), null);
    withToolTail(t);
    await t.sendMessage({ syntheticText: "[réveil planifié]" });
    expect(t.store.messages[1]!.toolEvent).toMatchObject({ status: "error", result: "introuvable" });
    expect(t.store.toolResultRewind).toEqual({ toolCallId: "c1" });
    t.store.showApiKeyDialog = false;
    t.store.inputText = "autre";
    await t.sendMessage();
    expect([t.store.showApiKeyDialog, t.requests.length, t.store.messages.length]).toEqual([true, 0, 2]);
  });
});

describe("the tab's slash commands and its lifecycle", () => {
  it("/clear starts a new conversation through the tab's lifecycle", async () => {
    const t = tab((input) => input.onDone());
    t.store.messages = [createUserMessage("ancienne")];
    t.store.queuedSends = [{ text: "en attente", images: [] }] as never;
    t.store.sessionState = { sujet: "x" };
    const before = t.store.convId;
    t.store.inputText = "/clear";
    await t.sendMessage();
    expect(t.store.convId).not.toBe(before);
    expect([t.store.messages, t.store.queuedSends, t.store.sessionState, t.requests.length]).toEqual([[], [], null, 0]);
  });
});

describe("the repair ports the tab supplies", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
    Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true });
  });
  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
    setSkillsEnvironmentForTests(null);
    setFlavor("public");
  });

  it("prepends a kept job result once to the conversation's next request", async () => {
    const t = tab((input) => {
      input.onTextDelta("vu");
      input.onDone();
    });
    recordConvJobResult({ convId: t.store.convId, runId: "restored-gate:toolu_9", label: "Réponse à la gate restaurée", text: "Merger" });
    t.store.inputText = "on continue";
    await t.sendMessage();
    const first = JSON.stringify(t.requests[0]!.messages);
    expect(first).toContain("[Résultat de tâche lancée par l'app — Réponse à la gate restaurée — run_id=restored-gate:toolu_9, terminée à ");
    expect(first).toContain("\\n\\nMerger\\n\\n---\\n\\n");
    t.store.inputText = "et après";
    await t.sendMessage();
    expect(JSON.stringify(t.requests.at(-1)!.messages.at(-1))).not.toContain("run_id=restored-gate:toolu_9");
  });

  it("warns that a /ke-fix without a project finds no desktop repository", async () => {
    skillsStore.catalog = [{ name: "ke-fix", description: "ke-fix@1.32.1", skillPath: "/skills/ke-fix/SKILL.md", scope: "user", source: "user", disableModelInvocation: false }] as never;
    skillsStore.loaded = true;
    skillsStore.projectKey = "";
    // The repair commands are the developer flavour's.
    setFlavor("developer");
    const t = tab((input) => input.onDone());
    t.store.projectPath = "";
    t.store.inputText = "/ke-fix 1a2b3c4d";
    await t.sendMessage();
    expect(t.requests).toHaveLength(0);
    expect(t.store.messages.at(-1)!.content).toBe(
      "⚠️ `/ke-fix` cible le dépôt K.Elvra.Desktop, introuvable automatiquement. Ouvre-le via la sidebar (icône dossier) puis relance la commande.",
    );
    expect(shell.callsOf("resolve_desktop_repo")).toHaveLength(1);
  });

  it("chooses a /ke-fix repository once when the send is pressed again during the choice", async () => {
    setFlavor("developer");
    setCfgValue(loadCfg(), "ke_fix_switch_to_desktop", 0);
    // Held until the second press, then the repository is found.
    let found!: () => void;
    const held = new Promise<void>((r) => (found = r));
    shell.on("resolve_desktop_repo", async () => (await held, "/repos/desktop"));
    const t = tab((input) => input.onDone());
    t.store.inputText = "/ke-fix 1a2b3c4d";
    const first = t.sendMessage();
    await until(() => shell.callsOf("resolve_desktop_repo").length === 1);
    const second = t.sendMessage();
    found();
    await Promise.allSettled([first, second]);
    setCfgValue(loadCfg(), "ke_fix_switch_to_desktop", 1);
    expect(t.store.messages.filter((m) => m.content === "🎯 desktop")).toHaveLength(1);
  });
});
