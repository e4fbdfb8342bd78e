import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { AGENT_SYSTEM_PROMPT } from "$features/agent";
import { buildChatRequest, normalizeUsage, sendChatMessage, type ChatSendInput, type CatalogueModel } from "./requestBuilder";
import { setChatApiBaseForTests } from "./env";
import { configureChatPorts, ports, type ChatStoreLike } from "./ports";
import { resetStreamStateForTests } from "./streamChat";
import { clearHistoryBases } from "./historyDelta";

let api: MakerApiStandIn;
let shell: FakeShell;
const savedPorts = { ...ports };
beforeAll(async () => {
  api = await startMakerApi({ offline: true });
  setChatApiBaseForTests(api.url);
});
afterAll(() => api.close());
beforeEach(() => {
  resetStreamStateForTests();
  clearHistoryBases();
  shell = installFakeShell({
    append_sse_diag: () => null,
    set_sse_diag_last: () => null,
    session_state_update: () => ({ is_error: false, content: "", state: null }),
  });
});
afterEach(() => {
  shell.uninstall();
  configureChatPorts(savedPorts);
});

const catalogue: CatalogueModel[] = [
  { id: "claude-sonnet-4-6", max_output_tokens: 64000 },
  { id: "no-temp", supports_temperature: false, max_output_tokens: 0 },
  { id: "gpt-5.1", ok_codex: false },
];

function input(extra: Partial<ChatSendInput> = {}): ChatSendInput {
  return {
    apiKey: "k",
    model: "claude-sonnet-4-6",
    convId: "conv-1",
    messageIndex: 2,
    messages: [{ role: "user", content: "Bonjour" }],
    availableModels: catalogue,
    codexEnabled: false,
    onTextDelta: () => {},
    onMessageStop: () => {},
    onUsageSummary: () => {},
    onError: () => {},
    onDone: () => {},
    ...extra,
  };
}

describe("request body", () => {
  it("holds every field in its order, with tools", () => {
    const body = buildChatRequest(input({ tools: [{ name: "t" }], toolChoice: "any", userContext: "CTX", system: "SYS" }));
    expect(Object.keys(body)).toEqual([
      "messages", "model", "max_tokens", "stream", "system", "user_context", "temperature", "tools", "tool_choice",
      "disable_server_tools", "disable_server_context", "cache_mode", "conv_id", "message_index", "client_version",
      "use_local_prompt", "dev_cache_guard", "connection_test", "web_search",
    ]);
    expect(body).toMatchObject({ max_tokens: 64000, temperature: 1, disable_server_tools: false, web_search: true, client_version: "zvd_1.0.663", cache_mode: "short_cache" });
  });

  it("without tools sends tools null and switches the server tools off", () => {
    const body = buildChatRequest(input({ userContext: "CTX", toolChoice: "any" }));
    expect(body.tools).toBeNull();
    expect("tool_choice" in body || "user_context" in body).toBe(false);
    expect(body).toMatchObject({ disable_server_tools: true, disable_server_context: true, web_search: false, system: AGENT_SYSTEM_PROMPT });
    expect(JSON.stringify(body)).toContain('"tools":null');
  });

  it("with an empty tools array leaves tool_choice out but keeps web search", () => {
    const body = buildChatRequest(input({ tools: [], toolChoice: "any" }));
    expect("tool_choice" in body).toBe(false);
    expect(body).toMatchObject({ web_search: true, disable_server_context: false });
  });

  it.each([
    ["no-temp", false, { temperature: null, max_tokens: 32768 }],
    ["absent-model", true, { transport: "codex", reasoning_effort: "medium" }],
    ["gpt-5.1", true, {}],
  ])("model %s with codex %s", (model, codex, expected) => {
    const body = buildChatRequest(input({ model, codexEnabled: codex }));
    expect(body).toMatchObject(expected);
    if (model === "gpt-5.1") expect("transport" in body).toBe(false);
  });

  it.each([
    [{ input_tokens: 1000, cached_tokens: 200, output_tokens: 50, reasoning_tokens: 20 }, { tok_in: 800, tok_cr: 200, tok_cw: 0, tok_out: 30, reasoning_tokens: 20 }],
    [{ input_tokens: 1000, cached_tokens: 200, cache_read_input_tokens: 300, output_tokens: 50, reasoning_tokens: 20 }, { tok_in: 1000, tok_cr: 300, tok_cw: 0, tok_out: 30, reasoning_tokens: 20 }],
  ])("normalises %j", (raw, expected) => expect(normalizeUsage(raw)).toEqual(expected));
});

describe("sending", () => {
  function tab(): ChatStoreLike {
    const store: ChatStoreLike = { convId: "conv-1", messages: [{ id: 1, type: "user" }, { id: 2, type: "assistant", content: "" }] };
    configureChatPorts({
      tabs: { getStoreByConvId: (id) => (id === "conv-1" ? store : null), getActiveStore: () => store },
      prices: (id) => (id === "claude-sonnet-4-6" ? { input: 3, cached_input: 0.3, output: 15 } : null),
    });
    return store;
  }

  it("sends the captured body as built and records usage on the tab and the session state", async () => {
    const store = tab();
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("Salut", { usage: { input_tokens: 1000, output_tokens: 100, request_id: "r1" } })) });
    const done: string[] = [];
    await sendChatMessage(input({ onDone: () => done.push("done"), onFinish: (r) => done.push(r) }));
    const sent = api.chatRequests().at(-1)!;
    expect(sent.headers["x-history-delta"]).toBe("1");
    expect(Object.keys(sent.json).slice(0, 5)).toEqual(["messages", "model", "max_tokens", "stream", "system"]);
    expect(done).toEqual(["completed", "done"]);
    await new Promise((r) => setTimeout(r, 20));
    const last = store.messages[1];
    expect(last).toMatchObject({ usage: { tok_in: 1000, tok_out: 100 }, transportUsed: "sse", modelUsed: "claude-sonnet-4-6" });
    expect(last.costUsd).toBeCloseTo((1000 * 3 + 100 * 15) / 1e6);
    expect(last.payloadBreakdown.chars.user).toBeGreaterThan(0);
    const op = (shell.callsOf("session_state_update")[0]!.args as any).op;
    expect(op).toMatchObject({ operation: "add_usage_round", request_id: "r1", tok_in: 1000, context_tokens: 1000, duration_ms: 12 });
  });

  it("asks about a cache-prefix refusal and resends once with the incident when forced", async () => {
    const store = tab();
    const refusal = { type: "error", error: { message: "préfixe cassé", code: "cache_prefix_guard", incident: { incident_id: "inc-9" } } };
    api.queue("/ai/proxy", { chunks: sseChunks([refusal], { done: false }) });
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("ok")) });
    const errors: Error[] = [];
    const p = sendChatMessage(input({ onError: (e) => errors.push(e) }));
    while (!store.pendingCachePrefixGuard) await new Promise((r) => setTimeout(r, 5));
    expect(store.pendingCachePrefixGuard.incident).toEqual({ incident_id: "inc-9" });
    store.pendingCachePrefixGuard.resolve("force");
    await p;
    expect(errors).toEqual([]);
    expect(api.chatRequests().at(-1)!.full.force_cache_prefix_incident).toBe("inc-9");
    expect(store.pendingCachePrefixGuard).toBeNull();
  });

  it("reports the refusal and sends nothing more when not forced", async () => {
    const store = tab();
    api.queue("/ai/proxy", { chunks: sseChunks([{ type: "error", error: { message: "préfixe", code: "cache_prefix_guard", incident: { incident_id: "i" } } }], { done: false }) });
    const errors: Error[] = [];
    const before = api.chatRequests().length;
    const p = sendChatMessage(input({ onError: (e) => errors.push(e) }));
    while (!store.pendingCachePrefixGuard) await new Promise((r) => setTimeout(r, 5));
    store.pendingCachePrefixGuard.resolve("cancel");
    await p;
    expect(errors.map((e) => e.message)).toEqual(["préfixe"]);
    expect(api.chatRequests().length - before).toBe(1);
  });
});
