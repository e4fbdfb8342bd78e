// Each finished turn lands in the timing observatory under its scope, with its timeline and CPU
// time, over the maker API stand-in's stream.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";
import { resetStreamReportForTests, resetTimingObservatoryForTests, setCpuClock, timingObservatoryStore } from "$lib/timing";
import { setChatApiBaseForTests } from "$features/chat";
import { memoryStorage, resetUserErrorsForTests, setGuardStorage } from "$features/agent-guards";
import { createTurnFinish } from "./turnFinish";
import { createChatRunners } from "./runners";
import { runnerStore } from "./testing/runnerStore";

let api: MakerApiStandIn;
let shell: FakeShell;
let cpu = 0;
beforeAll(async () => {
  api = await startMakerApi({ offline: true });
  setChatApiBaseForTests(api.url);
});
afterAll(() => api.close());
beforeEach(() => {
  setGuardStorage(memoryStorage());
  resetUserErrorsForTests();
  resetTimingObservatoryForTests();
  resetStreamReportForTests();
  // A CPU reading that grows by 3 ms per look stands in for the web view's.
  cpu = 0;
  setCpuClock(() => (cpu += 3));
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
  setCpuClock(null);
  vi.restoreAllMocks();
});

function sendMarks() {
  const now = Date.now();
  return { submitAt: now - 40, preflightDoneAt: now - 30, userAppendedAt: now - 20, assistantPlaceholderAt: now - 10, requestStartedAt: now, backendMsgsDoneAt: now - 5, prepDetailMarks: {} };
}

const keys = (scope: string) => timingObservatoryStore.runs.filter((r) => r.scope === scope).map((r) => r.marks.map((m) => m.key));

describe("turn timing in the observatory", () => {
  it("adds one run of a simple turn with its timeline and CPU time", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("Bonjour, voici la réponse.")) });
    const s = runnerStore({ convId: "conv-simple" });
    const controller = new AbortController();
    s.abortController = controller;
    s.chatState = "streaming";
    const { runSimpleChat } = createChatRunners({ chatStore: s, requestToolApproval: async () => "allow_once" }, createTurnFinish({ store: s }));
    await runSimpleChat(controller, "k", [{ role: "user", content: "salut" }], sendMarks());

    // The record follows the turn once the CPU readings are in.
    const reply = s.messages.filter((m) => m.type === "assistant").at(-1)!;
    await vi.waitFor(() => expect(reply.turnTiming).toBeDefined());
    expect(reply.turnTiming).toMatchObject({ rounds: 1, toolCount: 0, cpuMs: expect.any(Number) });
    const runs = timingObservatoryStore.runs.filter((r) => r.scope === "simple_chat");
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({ label: "Envoi simple", note: "chat", cpuMs: (reply.turnTiming as { cpuMs: number }).cpuMs });
    const timeline = keys("simple_chat")[0]!;
    expect(timeline.slice(0, 6)).toEqual(["preflight_done", "user_appended", "assistant_placeholder", "request_started", "prep_backend_messages", "headers_received"]);
    expect(timeline).toEqual(expect.arrayContaining(["first_chunk", "first_text_delta", "first_content", "message_stop"]));
    expect(timeline.at(-1)).toBe("done");
    expect(runs[0]!.marks.find((m) => m.key === "request_started")).toMatchObject({ label: "Requête IA démarrée", ms: 40, depth: 0, group: "request_prep" });
    // The stream render report of the reply went in too.
    expect(timingObservatoryStore.runs.filter((r) => r.scope === "stream_render").map((r) => r.marks.at(-1)!.label)).toEqual(["Fin du tour · ok"]);
  });

  it("adds one run of an agentic turn whose rounds replace the stream marks", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("C'est fait.")) });
    const s = runnerStore({ convId: "conv-agentic" });
    const controller = new AbortController();
    s.abortController = controller;
    s.chatState = "streaming";
    const { runAgenticChat } = createChatRunners({ chatStore: s, requestToolApproval: async () => "allow_once" }, createTurnFinish({ store: s }));
    await runAgenticChat(controller, "k", [{ role: "user", content: "fais-le" }], "/p", false, true, sendMarks());

    await vi.waitFor(() => expect(timingObservatoryStore.runs.some((r) => r.scope === "agentic_chat")).toBe(true));
    const runs = timingObservatoryStore.runs.filter((r) => r.scope === "agentic_chat");
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({ label: "Envoi agentique", note: "chat", cpuMs: expect.any(Number) });
    const timeline = keys("agentic_chat")[0]!;
    expect(timeline).toContain("r0_round_request_0");
    expect(timeline).not.toContain("headers_received");
    expect(runs[0]!.marks.find((m) => m.key === "r0_round_request_0")!.label).toBe("Tour 1 · requête");
    const reply = s.messages.filter((m) => m.type === "assistant").at(-1)!;
    expect(reply.turnTiming).toMatchObject({ cpuMs: runs[0]!.cpuMs });
  });

  it("records a turn without send marks under its scope with the total only", async () => {
    const s = runnerStore();
    const controller = new AbortController();
    s.abortController = controller;
    const send = async (input: { onTextDelta(d: string): void; onDone(): void }) => {
      input.onTextDelta("ok");
      input.onDone();
    };
    const { runSimpleChat } = createChatRunners({ chatStore: s, requestToolApproval: async () => "allow_once", send: send as never }, createTurnFinish({ store: s }));
    await runSimpleChat(controller, "k", []);
    await vi.waitFor(() => expect(keys("simple_chat")).toEqual([["done"]]));
  });
});
