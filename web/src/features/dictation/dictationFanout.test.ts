import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { resetApiKeyForTests, setChatApiBaseForTests } from "$features/chat";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { createFanout, selectFanoutModels, slugOf, type CatalogueModel } from "./dictationFanout";

const catalogue: CatalogueModel[] = [
  { id: "mistral-large-latest", provider: "mistral" },
  { id: "claude-haiku-4-5", provider: "anthropic" },
  { id: "claude-haiku-5-0-preview", provider: "anthropic" },
  { id: "claude-haiku-4-0", provider: "anthropic" },
  { id: "claude-opus-4", provider: "anthropic" },
  { id: "qwen3-coder", provider: "ollama" },
  { id: "llama-3.3", provider: "ollama", supports_temperature: false },
];

describe("choosing the comparison models", () => {
  it.each([
    ["the same key twice", "mistral-large-latest, mistral-large-latest@base", ["mistral-large-latest"], ["mistral-large-latest : déjà sélectionné → doublon ignoré"]],
    ["a verbatim repeat", "mistral-large-latest\nmistral-large-latest", ["mistral-large-latest"], []],
    ["an unknown variant", "mistral-large-latest@poeme", [], ["mistral-large-latest@poeme : variante de prompt inconnue → ignoré"]],
    ["a model not in the catalogue", "gpt-x", [], ["gpt-x : modèle absent du catalogue → ignoré"]],
    ["a variant", "mistral-large-latest@court", ["mistral-large-latest@court"], []],
    [
      "the defaults",
      "",
      ["claude-haiku-4-5", "llama-3.3"],
      ["gpt-6-luna : absent du catalogue → ignoré"],
    ],
  ])("%s", (_n, setting, keys, notes) => {
    const got = selectFanoutModels(setting, catalogue);
    expect(got.models.map((m) => m.key)).toEqual(keys);
    expect(got.notes).toEqual(notes);
  });
  it("marks opus as heavy and makes slugs", () => {
    expect(selectFanoutModels("claude-opus-4", catalogue).models[0]!.heavy).toBe(true);
    expect(slugOf("Mistral-Large@court")).toBe("mistral-large-court");
  });
});

describe("the fan-out against the stand-in", () => {
  let api: MakerApiStandIn;
  let shell: FakeShell;
  beforeAll(async () => {
    api = await startMakerApi();
  });
  afterAll(() => api.close());
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    setChatApiBaseForTests(api.url);
    resetApiKeyForTests();
    api.requests.length = 0;
    shell = installFakeShell({ shared_api_key_read: () => "clé-fanout-9999" });
  });
  afterEach(() => {
    shell.uninstall();
    vi.restoreAllMocks();
  });

  it("calls two comparison models once, with their own cache keys, and fills their rows", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents(["bonjour à tous"])) });
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents(["bonjour à tous"])) });
    const rows = new Map<string, { status: string; note?: string }>();
    const fanout = createFanout({ enabled: true, models: "mistral-large-latest, llama-3.3", catalogue: () => catalogue, onRow: (r) => void rows.set(r.id, r) });
    const sources = [{ name: "realtime", text: "bonjour à tous", reliability: 2 }];
    const ctx = { glossary: "", instructions: "", conversation: "", finalSystemPrompt: null };
    await fanout.fire(sources, "bonjour à tous", ctx, "d-7");
    await fanout.fire(sources, "bonjour à tous", ctx, "d-7");
    const bodies = api.dictationRequests().map((r) => r.json);
    expect(bodies.map((b) => [b.model, b.conv_id, b.temperature ?? null]).sort()).toEqual([
      ["llama-3.3", "stt-final-reconcile-d-7-llama-3-3", null],
      ["mistral-large-latest", "stt-final-reconcile-d-7-mistral-large-latest", 0.1],
    ]);
    expect([...rows.keys()].sort()).toEqual(["final-llm-llama-3-3", "final-llm-mistral-large-latest"]);
    expect(rows.get("final-llm-mistral-large-latest")).toMatchObject({ status: "ok", note: "candidat · mistral-large-latest · mistral-large-latest" });
  });

  it("sends a cached model only by its cached route, warmed 2 s after arming, and adds the warm cost to its row", async () => {
    const reply = () => ({ chunks: sseChunks(textReplyEvents(["bonjour à tous"], { usage: { cost_usd: 0.001 } })) });
    for (let i = 0; i < 3; i++) api.queue("/ai/proxy", reply());
    const rows = new Map<string, { status: string; costEur?: number; note?: string }>();
    const fanout = createFanout({
      enabled: true,
      models: "mistral-large-latest, llama-3.3",
      cachedEnabled: true,
      cachedModels: "mistral-large-latest, gpt-x",
      catalogue: () => catalogue,
      onRow: (r) => void rows.set(r.id, r),
    });
    expect(fanout.selected().map((m) => m.key)).toEqual(["llama-3.3"]);
    expect(fanout.cachedSelected().map((m) => m.key)).toEqual(["mistral-large-latest"]);
    expect(console.info).toHaveBeenCalledWith("[dictation-cached-llm] gpt-x : modèle absent du catalogue → route cachée ignorée");
    const sources = [{ name: "realtime", text: "bonjour à tous", reliability: 2 }];
    const ctx = { glossary: "", instructions: "", conversation: "", finalSystemPrompt: null };
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fanout.armCachedWarm("d-8", () => ({ sources, unionText: "bonjour à tous", context: ctx }));
    fanout.armCachedWarm("d-8", () => ({ sources, unionText: "bonjour à tous", context: ctx }));
    expect(api.dictationRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(2_000);
    vi.useRealTimers();
    await vi.waitFor(() => expect(fanout.spentByModel().get("mistral-large-latest")).toBeCloseTo(0.001));
    await fanout.fire(sources, "bonjour à tous", ctx, "d-8");
    const bodies = api.dictationRequests().map((r) => r.json);
    expect(bodies[0]).toMatchObject({ model: "mistral-large-latest", conv_id: "stt-final-reconcile-d-8-mistral-large-latest-cached", max_tokens: 32 });
    expect(bodies.slice(1).map((b) => [b.model, b.conv_id, b.max_tokens]).sort()).toEqual([
      ["llama-3.3", "stt-final-reconcile-d-8-llama-3-3", 400],
      ["mistral-large-latest", "stt-final-reconcile-d-8-mistral-large-latest-cached", 400],
    ]);
    expect(rows.get("final-llm-mistral-large-latest-cached")).toMatchObject({ status: "ok" });
    expect(rows.get("final-llm-mistral-large-latest-cached")!.costEur).toBeCloseTo(0.002);
    expect(rows.has("final-llm-mistral-large-latest")).toBe(false);
  });

  it("skips the cached warm without any source text", async () => {
    const fanout = createFanout({ enabled: true, models: "llama-3.3", cachedEnabled: true, cachedModels: "mistral-large-latest", catalogue: () => catalogue });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fanout.armCachedWarm("d-9", () => ({ sources: [], unionText: "", context: { glossary: "", instructions: "", conversation: "", finalSystemPrompt: null } }));
    await vi.advanceTimersByTimeAsync(2_000);
    vi.useRealTimers();
    expect(console.info).toHaveBeenCalledWith("[dictation-cached-llm] préchauffe cachée sautée : aucune source avec du texte");
    expect(api.dictationRequests()).toHaveLength(0);
  });
});
