import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, toolUseEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";
import { setChatApiBaseForTests, type ChatSendInput } from "$features/chat";
import { memoryStorage, resetUserErrorsForTests, setGuardStorage } from "$features/agent-guards";
import type { RunnerStore } from "./index";
import { createTurnFinish, EMPTY_REPLY_CARD } from "./turnFinish";
import { createChatRunners } from "./runners";
import { QUESTION_NOT_SHOWN_TEXT } from "./runners";
import { unwrapGuardedCommand } from "./shellGuardLines";
import { runnerStore } from "./testing/runnerStore";

const store = (over: Partial<RunnerStore> = {}): RunnerStore => runnerStore(over);

let shell: FakeShell;
beforeEach(() => {
  setGuardStorage(memoryStorage());
  resetUserErrorsForTests();
  shell = refuseShellFileService(
    installFakeShell({
      append_park_event: () => null,
      append_sse_diag: () => null,
      set_sse_diag_last: () => null,
      session_state_update: () => ({ is_error: false, content: "", state: null }),
    }),
  );
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
  vi.restoreAllMocks();
});

describe("chat runners with a scripted model", () => {
  it("stops acting on a tab whose conversation was switched during the reply", async () => {
    const s = store();
    const controller = new AbortController();
    s.abortController = controller;
    const send = async (input: ChatSendInput) => {
      input.onTextDelta("Bon");
      s.convId = "other";
      input.onTextDelta("jour");
      input.onDone();
    };
    const { runSimpleChat } = createChatRunners({ chatStore: s, requestToolApproval: async () => "allow_once", send }, createTurnFinish({ store: s }));
    await runSimpleChat(controller, "k", []);
    expect(s.messages.at(-1)).toMatchObject({ type: "assistant", content: "Bon" });
  });

  it("records loop_budget_exhausted when no stop nudge is affordable", async () => {
    const s = store({ managerLoopActive: true, loopBudgetSpent: 48 });
    const controller = new AbortController();
    s.abortController = controller;
    const send = async (input: ChatSendInput) => {
      input.onTextDelta("je m'arrête");
      input.onDone();
    };
    const { runAgenticChat } = createChatRunners({ chatStore: s, requestToolApproval: async () => "allow_once", send }, createTurnFinish({ store: s }));
    await runAgenticChat(controller, "k", [{ role: "user", content: "salut" }], "/p");
    const parked = shell.callsOf("append_park_event").map((c) => (c.args as { entry: Record<string, unknown> }).entry);
    expect(parked.find((e) => e.event === "stop_nudge_suppressed")).toMatchObject({ reason: "loop_budget_exhausted" });
    expect(s.chatState).toBe("idle");
    expect(s.loopBudgetSpent).toBe(48);
  });

  it("resets a blank reply to before the user message with a new conversation id", () => {
    const s = store({ messages: [{ id: 1, type: "user", content: "q", receivedAt: 0 }, { id: 2, type: "assistant", content: " ", streaming: true, receivedAt: 0 }] });
    createTurnFinish({ store: s }).finalizeAssistantMessage();
    expect(s.messages.map((m) => m.content)).toEqual([EMPTY_REPLY_CARD]);
    expect(s.convId).not.toBe("conv-r");
    expect([s.messageIndex, s.chatState]).toEqual([0, "idle"]);
  });

  it("rejects a pending approval on a stream error and leaves the chat in error", () => {
    const resolve = vi.fn();
    const s = store({ pendingApproval: { resolve } });
    createTurnFinish({ store: s }).handleStreamError(new Error("HTTP 429"), "chat.agentic");
    expect(resolve).toHaveBeenCalledWith("reject");
    expect(s.chatState).toBe("error");
    expect(s.messages.at(-1)).toMatchObject({ type: "error", errorCode: "chat_rate_limited" });
  });
});

describe("a full agent turn over the wire", () => {
  let api: MakerApiStandIn;
  beforeAll(async () => {
    api = await startMakerApi({ offline: true });
    setChatApiBaseForTests(api.url);
  });
  afterAll(() => api.close());

  it("runs run_bash then read_file through the back end and ends on the model's text", async () => {
    const files = new Map<string, string>();
    shell
      .on("worktree_guard_decide", () => ({ decision: "allow" }))
      .on("unsafe_bash_get_enabled", () => false)
      .on("exec_bash", ({ args }) => {
        files.set("/proj/out.txt", "hi\n");
        return { stdout: "", stderr: "", exit_code: 0, sandbox_used: true, cwd: args.project_path };
      })
      .on("exists_scoped", ({ targetPath }) => files.has(targetPath))
      .on("read_file_scoped", ({ targetPath }) => {
        if (!files.has(targetPath)) throw "introuvable";
        return files.get(targetPath);
      });
    const events = (id: string, name: string, json: string) =>
      sseChunks([{ type: "message_start", message: { id: "m" + id, model: "x" } }, ...toolUseEvents(id, name, [json]), { type: "message_delta", delta: { stop_reason: "tool_use" } }, { type: "message_stop" }]);
    api.queue("/ai/proxy", { chunks: events("t1", "run_bash", JSON.stringify({ command: "echo hi > out.txt" })) });
    api.queue("/ai/proxy", { chunks: events("t2", "read_file", JSON.stringify({ path: "out.txt" })) });
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("Le fichier contient hi.")) });

    const s = store({ convId: "conv-wire" });
    const controller = new AbortController();
    s.abortController = controller;
    const approvals: string[] = [];
    const { runAgenticChat } = createChatRunners(
      { chatStore: s, requestToolApproval: async (call) => (approvals.push(call.name), "allow_once") },
      createTurnFinish({ store: s }),
    );
    const before = api.chatRequests().length;
    await runAgenticChat(controller, "key", [{ role: "user", content: "écris puis lis out.txt" }], "/proj");

    const sent = api.chatRequests().slice(before);
    expect(sent).toHaveLength(3);
    expect(approvals).toEqual(["run_bash"]);
    const sentArgs = (shell.callsOf("exec_bash")[0]!.args as { args: { command: string; project_path: string } }).args;
    expect([unwrapGuardedCommand(sentArgs.command), sentArgs.project_path]).toEqual(["echo hi > out.txt", "/proj"]);
    const lastUser = (r: (typeof sent)[number]) => (r.full ?? r.json).messages.at(-1);
    expect(lastUser(sent[1]!).content[0]).toMatchObject({ type: "tool_result", tool_use_id: "t1", content: "[sandbox-exec] exit=0 cwd=/proj" });
    expect(lastUser(sent[2]!).content[0]).toMatchObject({ type: "tool_result", tool_use_id: "t2" });
    expect(lastUser(sent[2]!).content[0].content).toContain("    1\thi");
    const assistant = s.messages.filter((m) => m.type === "assistant");
    expect(assistant.at(-1)).toMatchObject({ content: "Le fichier contient hi.", stopReason: "completed" });
    // The round's usage is kept on its message, so the session counts real tokens.
    expect(assistant.at(-1)!.usage).toMatchObject({ tok_in: 10, tok_out: 5 });
    expect(s.messages.filter((m) => m.type === "tool").map((m) => (m.toolEvent as { status: string }).status)).toEqual(["success", "success"]);
    expect(s.chatState).toBe("idle");
  });
});

describe("questions without a card", () => {
  it("answers ask_user with an error instead of a skipped answer", async () => {
    const s = store();
    const controller = new AbortController();
    s.abortController = controller;
    const bodies: unknown[][] = [];
    let round = 0;
    const send = async (input: ChatSendInput) => {
      bodies.push(structuredClone(input.messages));
      if (round++ === 0) input.onToolUse?.({ id: "q", name: "ask_user", input: { question: "Lequel ?", options: ["A", "B"] } });
      else input.onTextDelta("ok");
      input.onDone();
    };
    const { runAgenticChat } = createChatRunners({ chatStore: s, requestToolApproval: async () => "allow_once", send }, createTurnFinish({ store: s }));
    await runAgenticChat(controller, "k", [{ role: "user", content: "salut" }], "/p");
    const result = (bodies[1]!.at(-1) as { content: Array<Record<string, unknown>> }).content[0];
    expect(result).toMatchObject({ tool_use_id: "q", is_error: true, content: QUESTION_NOT_SHOWN_TEXT });
  });
});

describe("trust mode", () => {
  it("approves calls at once once trust is on, without asking the user", async () => {
    const s = store({ trustMode: true });
    const controller = new AbortController();
    s.abortController = controller;
    let round = 0;
    const send = async (input: ChatSendInput) => {
      if (round++ === 0) input.onToolUse?.({ id: "a", name: "run_bash", input: { command: "ls" } });
      else input.onTextDelta("ok");
      input.onDone();
    };
    const ask = vi.fn(async () => "reject" as const);
    const { runAgenticChat } = createChatRunners(
      { chatStore: s, requestToolApproval: ask, send, runTool: async () => ({ output: "fait", isError: false }) },
      createTurnFinish({ store: s }),
    );
    await runAgenticChat(controller, "k", [{ role: "user", content: "x" }], "/p");
    expect(ask).not.toHaveBeenCalled();
    expect(s.messages.some((m) => m.type === "tool" && (m.toolEvent as { status: string }).status === "success")).toBe(true);
  });
});

describe("welcome mission nudge", () => {
  it("costs no loop budget and shows no reminder message", async () => {
    const s = store();
    const controller = new AbortController();
    s.abortController = controller;
    let round = 0;
    const send = async (input: ChatSendInput) => {
      if (round++ === 0) input.onToolUse?.({ id: "e", name: "edit_file", input: { path: "a.md", old_str: "a", new_str: "b" } });
      else input.onTextDelta(`c'est fait ${round}`);
      input.onDone();
    };
    const { runAgenticChat } = createChatRunners(
      { chatStore: s, requestToolApproval: async () => "allow_once", send, welcomeMissionPending: true, runTool: async () => ({ output: "édité", isError: false }) },
      createTurnFinish({ store: s }),
    );
    await runAgenticChat(controller, "k", [{ role: "user", content: "x" }], "/p");
    expect(s.loopBudgetSpent).toBe(0);
    expect(s.messages.filter((m) => m.type === "system" && m.content.startsWith("⏰ Étape")).length).toBe(0);
    expect(s.stopNudgeCount).toBeGreaterThan(0);
  });

  it("reports the edit to the journey and nudges no more once the mission is declared", async () => {
    const s = store();
    const controller = new AbortController();
    s.abortController = controller;
    const calls = [
      { id: "e", name: "edit_file", input: { path: "a.md", old_str: "a", new_str: "b" } },
      { id: "w", name: "welcome_mission_done", input: {} },
    ];
    let round = 0;
    const send = async (input: ChatSendInput) => {
      const call = calls[round++];
      if (call) input.onToolUse?.(call);
      else input.onTextDelta("c'est prêt");
      input.onDone();
    };
    const edits = vi.fn();
    vi.stubGlobal("dispatchEvent", (event: Event) => edits(event.type));
    const { runAgenticChat } = createChatRunners(
      { chatStore: s, requestToolApproval: async () => "allow_once", send, welcomeMissionPending: true, runTool: async () => ({ output: "ok", isError: false }) },
      createTurnFinish({ store: s }),
    );
    await runAgenticChat(controller, "k", [{ role: "user", content: "x" }], "/p");
    vi.unstubAllGlobals();
    expect(edits.mock.calls.filter(([type]) => type === "zentrova:welcome-turn-edit")).toHaveLength(1);
    expect(s.stopNudgeCount).toBe(0);
  });
});

describe("model-asked handover", () => {
  it("is refused while the session state has no subject", async () => {
    const s = store({ sessionState: { sujet: "" } });
    const controller = new AbortController();
    s.abortController = controller;
    let round = 0;
    const sent: ChatSendInput[] = [];
    const send = async (input: ChatSendInput) => {
      sent.push({ ...input, messages: structuredClone(input.messages) });
      if (round++ === 0) input.onToolUse?.({ id: "h", name: "conversation_handover", input: {} });
      else input.onTextDelta("ok");
      input.onDone();
    };
    const createTarget = vi.fn();
    const { runAgenticChat } = createChatRunners(
      { chatStore: s, requestToolApproval: async () => "allow_once", send, createCompactHandoffTab: createTarget, handoverPorts: { storeOf: () => null } },
      createTurnFinish({ store: s }),
    );
    await runAgenticChat(controller, "k", [{ role: "user", content: "x" }], "/p");
    expect(createTarget).not.toHaveBeenCalled();
    const result = (sent[1]!.messages as Array<{ content: Array<{ content: string; is_error?: boolean }> }>).at(-1)!.content[0]!;
    expect(result.is_error).toBe(true);
    expect(result.content).toMatch(/^Passation refusée : le `session_state` n’est pas reprenable/);
  });
});

describe("tool events in the transcript", () => {
  it("replaces a pending card with its final event, notes a wake notice once, and drops a late result of a swept block", () => {
    const s = store();
    const notices = new Map<string, string>();
    const swept = new Set(["gone"]);
    const finish = createTurnFinish({ store: s, pendingWakeNotices: notices, sweptToolIds: swept });
    const input = { command: "make", background: true, wake_on_done: true, reason: "build" };
    finish.handleToolEvent({ id: "a", name: "run_bash", input, status: "pending", startedAt: 5 });
    finish.handleToolEvent({ id: "a", name: "run_bash", input, status: "success", result: "… wake_on_done armed — « build »" });
    const tools = s.messages.filter((m) => m.type === "tool");
    expect(tools).toHaveLength(1);
    expect(tools[0]!.toolEvent).toMatchObject({ status: "success", startedAt: 5 });
    expect([...notices.values()]).toEqual(["⏰ Rappel ke-fix : arrêt hors-gate autorisé car un réveil automatique est déjà armé — build. L'IA reprendra seule quand l'attente sera terminée."]);
    vi.spyOn(console, "error").mockImplementation(() => {});
    finish.handleToolEvent({ id: "gone", name: "read_file", input: {}, status: "success", result: "x" });
    expect(s.messages.filter((m) => m.type === "tool")).toHaveLength(1);
    expect(s.toolCount).toBe(1);
  });
});

describe("the autonomous mode's continuation at the end of a turn", () => {
  const turn = async (calls: number) => {
    const s = store({ trustMode: true });
    const controller = new AbortController();
    s.abortController = controller;
    let round = 0;
    // The same call each round: three in a row end the turn on a repeated tool.
    const send = async (input: ChatSendInput) => {
      if (round++ < calls) input.onToolUse?.({ id: `c${round}`, name: "run_bash", input: { command: "ls" } });
      else input.onTextDelta("fini");
      input.onDone();
    };
    const seen: boolean[] = [];
    const { runAgenticChat } = createChatRunners(
      { chatStore: s, requestToolApproval: async () => "allow_once", send, runTool: async () => ({ output: "ok", isError: false }), maybeKeAutoContinue: (ran) => void seen.push(ran) },
      createTurnFinish({ store: s }),
    );
    await runAgenticChat(controller, "k", [{ role: "user", content: "x" }], "/p");
    return seen;
  };

  it.each([
    ["a turn without tools", 0, [false]],
    ["a turn that ran a tool", 1, [true]],
    ["a turn ended on a repeated tool", 5, []],
  ])("%s", async (_name, calls, seen) => expect(await turn(calls)).toEqual(seen));
});
