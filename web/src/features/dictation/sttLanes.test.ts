import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { resetApiKeyForTests, setChatApiBaseForTests } from "$features/chat";
import { settings } from "$lib/settings";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { parseSttVoieSelection } from "../dictation-door/sttProviderVoies";
import { awaitWsBatchResult, handleWsBatchMessage, openWsBatch, resolveWsBatchPending, resetWsBatchForTests } from "./dictationWsBatch";
import { transcribeVoxtralBatch } from "./sttProviderBatch";

describe("lane selection", () => {
  it.each([
    ["empty", "", ["realtime", "batch", "gladia", "gladia-batch", "parakeet-realtime", "parakeet-batch", "soniox-rt", "soniox-batch", "scribe-rt", "scribe-batch"]],
    ["listed names, in table order, with realtime", "soniox-rt, batch", ["realtime", "batch", "soniox-rt"]],
    ["unknown names and repeats", "batch;nope\nbatch;;", ["realtime", "batch"]],
    ["voxtral3 only when named", "voxtral3-rt", ["realtime", "voxtral3-rt"]],
  ])("%s", (_n, text, lanes) => expect(parseSttVoieSelection(text)).toEqual(lanes));
});

describe("the socket's batch lanes", () => {
  beforeEach(() => resetWsBatchForTests());
  it("first result wins and wakes the waiter", async () => {
    expect(openWsBatch(["batch"]).query).toBe("&ws_batch=batch");
    handleWsBatchMessage({ type: "batch.armed", voies: ["batch"] }, null);
    const waiting = awaitWsBatchResult("batch", null);
    handleWsBatchMessage({ type: "batch.result", voie: "batch", text: " premier ", cost_eur: 0.01 }, null);
    handleWsBatchMessage({ type: "batch.result", voie: "batch", text: "second" }, null);
    expect(await waiting).toMatchObject({ text: "premier", costEur: 0.01 });
  });
  it("a refused lane answers its reason at once; an unarmed one sends the caller to HTTP", async () => {
    openWsBatch(["batch"]);
    handleWsBatchMessage({ type: "batch.armed", voies: [], refusees: { batch: "quota" } }, null);
    expect(await awaitWsBatchResult("batch", null)).toEqual({ text: "", error: "quota" });
    openWsBatch(["batch"]);
    expect(await awaitWsBatchResult("batch", null)).toBeNull();
  });
  it("a bias that differs from the socket's goes to HTTP; the end resolves waiters with nothing", async () => {
    openWsBatch(["batch"]);
    handleWsBatchMessage({ type: "batch.armed", voies: ["batch"] }, null);
    expect(await awaitWsBatchResult("batch", ["Zentrova"])).toBeNull();
    const waiting = awaitWsBatchResult("batch", null);
    resolveWsBatchPending();
    expect(await waiting).toBeNull();
  });
  it("an error stores an empty text with its code; messages for unarmed lanes are dropped", async () => {
    openWsBatch(["batch"]);
    handleWsBatchMessage({ type: "batch.armed", voies: ["batch"] }, null);
    handleWsBatchMessage({ type: "batch.error", voie: "gladia-batch", code: "x" }, null);
    handleWsBatchMessage({ type: "batch.error", voie: "batch" }, null);
    expect(await awaitWsBatchResult("batch", null)).toEqual({ text: "", error: "unknown" });
  });
});

describe("the HTTP batch against the stand-in", () => {
  let api: MakerApiStandIn;
  let shell: FakeShell;
  const clip = [new Int16Array(16000).fill(300).buffer, new Int16Array(8000).fill(-300).buffer];
  beforeAll(async () => {
    api = await startMakerApi();
  });
  afterAll(() => api.close());
  beforeEach(() => {
    setChatApiBaseForTests(api.url);
    resetWsBatchForTests();
    resetApiKeyForTests();
    api.requests.length = 0;
    shell = installFakeShell({ shared_api_key_read: () => "clé-de-test-1234" });
    api.setBatch({ text: "  Bonjour Zentrova  " });
  });
  afterEach(() => shell.uninstall());
  const posted = () => api.posted("/ai/transcribe/batch");

  it("without biasing: the clip, its cost per minute and the upstream latency", async () => {
    const row = await transcribeVoxtralBatch(clip, { dictationId: "d-1" });
    expect(row).toMatchObject({ id: "batch-raw", status: "ok", text: "Bonjour Zentrova", note: "upstream 42ms" });
    expect(row.costEur).toBeCloseTo((1.5 / 60) * 0.0028, 10);
    const [req] = posted();
    expect(req!.headers.authorization).toBe("Bearer clé-de-test-1234");
    expect(req!.json).toMatchObject({ sample_rate: 16000, language: "fr", dictation_id: "d-1" });
    expect(req!.json).not.toHaveProperty("context_bias");
    expect(Buffer.from(req!.json.pcm16_b64, "base64").length).toBe(48000);
  });

  it("with biasing: one retry with single words after the server refuses a term holding a space", async () => {
    const row = await transcribeVoxtralBatch(clip, { biasing: true, glossary: ["Zentrova Mobile", "Kelvra"] });
    expect(row).toMatchObject({ id: "batch-biasing", family: "②biasing", status: "ok", note: "3 termes biais · fallback mots simples" });
    expect(posted().map((r) => r.json.context_bias)).toEqual([["Zentrova Mobile", "Kelvra"], ["Zentrova", "Mobile", "Kelvra"]]);
  });

  it.each([
    ["no glossary", { biasing: true, glossary: [] }, clip, "Biasing demandé mais glossaire vide"],
    ["no audio", {}, [], "Aucun audio capté"],
  ])("fails without a request: %s", async (_n, opts, chunks, note) => {
    const row = await transcribeVoxtralBatch(chunks, opts);
    expect([row.status, row.note]).toEqual(["error", note]);
    expect(posted()).toEqual([]);
  });

  it("a refused socket lane makes no HTTP call", async () => {
    openWsBatch(["batch"]);
    handleWsBatchMessage({ type: "batch.armed", voies: [], refusees: { batch: "quota" } }, null);
    const row = await transcribeVoxtralBatch(clip, {});
    expect([row.status, row.note]).toEqual(["error", "quota"]);
    expect(posted()).toEqual([]);
  });

  it("a failing server gives an error row whose note never holds the key", async () => {
    api.queue("/ai/transcribe/batch", { status: 500, body: "boom clé-de-test-1234" });
    const row = await transcribeVoxtralBatch(clip, {});
    expect(row.status).toBe("error");
    expect(row.note).toMatch(/^HTTP 500 boom/);
    expect(row.note).not.toContain("clé-de-test-1234");
  });
});

afterAll(() => settings.removeItem("zentrova.dictationPick.biasingEnabled"));
