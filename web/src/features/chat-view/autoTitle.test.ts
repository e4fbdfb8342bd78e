import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { setChatApiBaseForTests } from "$features/chat";
import { autoTitleConversation, cleanTitleAnswer, isValidTitle, resetAutoTitleForTests, shouldAutoTitle, TITLE_SYSTEM_PROMPT } from "./autoTitle";

const u = (content: string) => ({ type: "user", content });
const a = (content: string, streaming = false) => ({ type: "assistant", content, streaming });
const three = [u("un"), a("r1"), u("deux"), a("r2"), u("trois")];

describe("shouldAutoTitle", () => {
  it.each([
    ["before the third answer is finished", [...three, a("en cours", true)], null, false],
    ["once the third answer is finished", [...three, a("r3")], null, true],
    ["with a blank third answer", [...three, a("  ")], null, false],
    ["with a hidden user message among three", [u("un"), { ...u("caché"), hidden: true }, u("deux"), a("r")], null, false],
    ["for a seed title", [...three, a("r3")], "seed", true],
    ["for a manual title", [...three, a("r3")], "manual", false],
    ["for an llm title", [...three, a("r3")], "llm", false],
  ])("%s", (_name, messages, source, expected) => {
    expect(shouldAutoTitle("c1", source as string | null, messages)).toBe(expected);
  });
});

describe("cleanTitleAnswer and isValidTitle", () => {
  it.each([
    ["Voici un titre : « Budget vacances »", "Budget vacances", true],
    ["Titre : Plan de migration.", "Plan de migration", true],
    ["## **Refonte API**!", "Refonte API", true],
    ["Je vais générer un titre\nMenu du dimanche", "Menu du dimanche", true],
    ["Un titre beaucoup trop long pour rester court ici", "Un titre beaucoup trop long pour rester court ici", false],
    ["Je vais proposer un titre", "Je vais proposer un titre", false],
  ])("%s → %s", (answer, cleaned, valid) => {
    expect(cleanTitleAnswer(answer)).toBe(cleaned);
    expect(isValidTitle(cleanTitleAnswer(answer))).toBe(valid);
  });
});

describe("autoTitleConversation against the maker-API stand-in", () => {
  let api: MakerApiStandIn;
  beforeAll(async () => {
    api = await startMakerApi({ port: 0 });
    setChatApiBaseForTests(api.url);
  });
  afterAll(async () => api?.close());
  afterEach(() => resetAutoTitleForTests());

  const reply = (text: string) => api.queue("/ai/proxy:title", { chunks: sseChunks(textReplyEvents([text])) });
  const messages = [...three, a("r3")];

  it("sends the fixed request, stores the cleaned title and fills an empty subject", async () => {
    const before = api.chatRequests().length;
    reply("Voici un titre : « Budget vacances »");
    const rename = vi.fn();
    const invoke = vi.fn(async (cmd: string) => (cmd === "session_state_read" ? { is_error: false, state: { sujet: "" } } : {}));
    const title = await autoTitleConversation("conv-abcdefgh-1", messages, { getApiKey: () => "zk-1", rename, invoke: invoke as never });
    expect(title).toBe("Budget vacances");
    const sent = api.chatRequests().slice(before);
    expect(sent).toHaveLength(1);
    const body = sent[0]!.full ?? sent[0]!.json;
    expect(body).toMatchObject({
      model: "devstral-small-latest",
      max_tokens: 50,
      stream: true,
      system: TITLE_SYSTEM_PROMPT,
      temperature: 0.3,
      tools: null,
      disable_server_tools: true,
      cache_mode: "short_cache",
      conv_id: "auto-title-gen",
      message_index: 0,
      use_local_prompt: true,
      connection_test: false,
    });
    expect(body.messages.at(-1).content).toMatch(/^Génère le titre maintenant/);
    expect(body.messages[0]).toEqual({ role: "user", content: "un" });
    expect(rename).toHaveBeenCalledWith("conv-abcdefgh-1", "Budget vacances", "llm", "devstral-small-latest");
    expect(invoke).toHaveBeenCalledWith("session_state_update", { convId: "conv-abcdefgh-1", op: { operation: "set_field", field: "sujet", value: "Budget vacances" } });
  });

  it("retries a seven-word answer once with the correction and keeps an existing subject", async () => {
    const before = api.chatRequests().length;
    reply("Ceci est une phrase de sept mots");
    reply("Plan de migration.");
    const invoke = vi.fn(async (cmd: string) => (cmd === "session_state_read" ? { is_error: false, state: { sujet: "Déjà là" } } : {}));
    const title = await autoTitleConversation("conv-2", messages, { getApiKey: () => "zk-1", rename: () => {}, invoke: invoke as never });
    expect(title).toBe("Plan de migration");
    const second = api.chatRequests().slice(before)[1]!;
    const msgs = (second.full ?? second.json).messages;
    expect(msgs.at(-2)).toEqual({ role: "assistant", content: "Ceci est une phrase de sept mots" });
    expect(msgs.at(-1).content).toMatch(/^Ce n'est pas un titre\./);
    expect(invoke.mock.calls.map(([c]) => c)).toEqual(["session_state_read"]);
  });

  it("reports silently when no valid title comes, and never tries the same conversation twice", async () => {
    reply("Je vais proposer un titre");
    reply("Je vais générer un titre pour vous");
    const report = vi.fn();
    const rename = vi.fn();
    expect(await autoTitleConversation("conv-33333333-x", messages, { getApiKey: () => "zk-1", rename, report })).toBeNull();
    expect(report).toHaveBeenCalledWith("auto_title", "titrage LLM sans titre valide (conv conv-333)");
    const before = api.chatRequests().length;
    expect(await autoTitleConversation("conv-33333333-x", messages, { getApiKey: () => "zk-1", rename, report })).toBeNull();
    expect(api.chatRequests().length).toBe(before);
    expect(rename).not.toHaveBeenCalled();
  });
});
