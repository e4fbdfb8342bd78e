import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { resetApiKeyForTests, setChatApiBaseForTests } from "$features/chat";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { buildReconciliationPrompt, dictationConversationContext, runFinalTranscription, type ReconciliationContext } from "./dictationPick";
import { DEFAULT_RECONCILE_PROMPT, PROMPT_VARIANTS } from "./dictationPrompts";
import type { Source } from "./sttCandidates";

const sources: Source[] = [
  { name: "realtime", text: " bonjour à tous ", reliability: 2 },
  { name: "realtime-1200", text: "bonjour a tous", reliability: 2, partial: true },
  { name: "batch", text: "Bonjour à tous.", reliability: 3 },
  { name: "parakeet-batch", text: "", reliability: 1 },
];
const context: ReconciliationContext = {
  glossary: "Zentrova;\nK.Elvra, ",
  instructions: " Ne pas reformuler. ",
  conversation: "IA : On parle de Zentrova.",
  finalSystemPrompt: null,
};

// Written out by hand from the wire format, so that any drift in a fixed text shows here.
const GOLDEN = `Format des transcriptions :
- Chaque ligne commence par le nom de sa piste entre crochets, ex. « [realtime] ».
- Repère « […] » en fin de ligne : le moteur n'avait pas fini de transcrire. Son texte s'arrête là, mais l'audio continue — ce n'est ni une fin de phrase ni un silence. Ne raccourcis pas la dictée à cause de lui : complète la suite avec les autres pistes.

Glossaire prioritaire : Zentrova, K.Elvra
Règle : si une source a transcrit un mot phonétiquement/typographiquement PROCHE d'un terme du glossaire (sons voisins, même squelette de syllabes/consonnes — ex « Vel Mora » → « Velmora »), utilise l'orthographe EXACTE du glossaire, même contre la majorité des sources. Mais ne remplace JAMAIS un mot qui n'a AUCUNE parenté phonétique avec un terme du glossaire, même si le thème est proche (ex « babysitting » ne devient PAS « Zentrova Mobile »). Sans parenté phonétique plausible, garde le mot des sources et n'injecte rien.

Consignes de l'utilisateur :
Ne pas reformuler.

┄┄ CONTEXTE (ne JAMAIS recopier) ┄┄
Contexte de la conversation — sert UNIQUEMENT à reconnaître les termes dictés. Ce bloc n'est PAS de l'audio à transcrire :
IA : On parle de Zentrova.
┄┄ FIN DU CONTEXTE ┄┄

Pistes (même audio, un moteur par piste) :
- realtime : Voxtral, temps réel
- realtime-1200 : Voxtral, temps réel, délai 1.2 s
- batch : Voxtral, fichier complet, après la dictée

Transcriptions :
[realtime] bonjour à tous
[realtime-1200] bonjour a tous […]
[batch] Bonjour à tous.

Ta sortie reproduit UNIQUEMENT ce qui est dit dans les transcriptions ci-dessus — jamais une phrase du bloc CONTEXTE.
Produis la transcription finale réconciliée :`;

describe("the reconciliation prompt", () => {
  it("is the golden user message, byte for byte, with the default system prompt", () => {
    const p = buildReconciliationPrompt(sources, context)!;
    expect(p.userMessage).toBe(GOLDEN);
    expect(p.usable.map((s) => s.name)).toEqual(["realtime", "realtime-1200", "batch"]);
    expect(p.systemPrompt.split("\n")[0]).toBe("Tu reçois plusieurs transcriptions du MÊME enregistrement vocal, produites par des moteurs de reconnaissance vocale différents (une piste par moteur).");
    expect(p.systemPrompt.split("\n")).toHaveLength(18);
    expect(p.userMessage.startsWith(p.userMessageParts.instructions)).toBe(true);
  });
  it.each([
    ["the user's prompt setting", { ...context, finalSystemPrompt: "Mon prompt" }, null, "Mon prompt"],
    ["a blank prompt setting", { ...context, finalSystemPrompt: "  " }, null, DEFAULT_RECONCILE_PROMPT],
    ["a variant over the setting", { ...context, finalSystemPrompt: "Mon prompt" }, "naif", "Corrige ce texte dicté et renvoie-le."],
  ])("system prompt: %s", (_n, ctx, variant, expected) => {
    const v = variant ? PROMPT_VARIANTS.find((x) => x.id === variant)!.prompt : null;
    expect(buildReconciliationPrompt(sources, ctx, v)!.systemPrompt).toBe(expected);
  });
  it("has nothing to build without a source text", () => {
    expect(buildReconciliationPrompt([{ name: "realtime", text: " ", reliability: 2 }], context)).toBeNull();
  });
  it("offers the six variants", () => {
    expect(PROMPT_VARIANTS.map((v) => v.id)).toEqual(["base", "court", "litteral", "redacteur", "intention", "naif"]);
  });
});

describe("the conversation context", () => {
  it("keeps the last three answers' tails and the composer's tail", () => {
    const long = "x".repeat(600);
    const ctx = dictationConversationContext(" brouillon ", [
      { role: "assistant", content: "un" },
      { role: "user", content: "question" },
      { role: "assistant", content: "deux" },
      { role: "assistant", content: "  " },
      { role: "assistant", content: "trois" },
      { role: "assistant", content: long },
    ]);
    expect(ctx).toBe(["IA : deux", "IA : trois", "IA : …" + "x".repeat(500), "Texte déjà présent dans la zone de saisie : brouillon"].join("\n"));
    expect(dictationConversationContext("y".repeat(3000), [])).toBe("Texte déjà présent dans la zone de saisie : …" + "y".repeat(400));
  });
});

describe("the reconciliation call against the stand-in", () => {
  let api: MakerApiStandIn;
  let shell: FakeShell;
  beforeAll(async () => {
    api = await startMakerApi();
  });
  afterAll(() => api.close());
  beforeEach(() => {
    setChatApiBaseForTests(api.url);
    resetApiKeyForTests();
    api.requests.length = 0;
    shell = installFakeShell({ shared_api_key_read: () => "clé-pick-5678" });
  });
  afterEach(() => shell.uninstall());

  it("posts the dictation request and returns the reconciled text", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents(["Bonjour ", "à tous."], { usage: { input_tokens: 100, output_tokens: 5 } })) });
    const row = await runFinalTranscription(sources, "bonjour à tous", context, "final", "d-42");
    expect(row).toMatchObject({ id: "final-llm", status: "ok", text: "Bonjour à tous.", note: "mistral-small-latest" });
    const req = api.dictationRequests()[0]!.json;
    expect(req).toMatchObject({
      model: "mistral-small-latest",
      temperature: 0.1,
      max_tokens: 400,
      stream: true,
      prompt_purpose: "dictation",
      conv_id: "stt-final-reconcile-d-42",
      cache_mode: "mid_cache",
      reasoning_effort: "none",
      disable_server_tools: true,
      message_index: 0,
    });
    expect(req.messages).toEqual([{ role: "user", content: GOLDEN }]);
    expect(req.cache_prefix_chars).toBe(row.llmExchange!.userMessageParts.instructions.length);
    expect(row.llmExchange).toMatchObject({ role: "final", status: "ok", assistantResponse: "Bonjour à tous.", nChunks: 2 });
  });

  it("keeps a null temperature, and names an unsupported model", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks([{ type: "error", error: { type: "unsupported_model", message: "unsupported_model: gpt-x" } }]) });
    const row = await runFinalTranscription(sources, "", context, "final", "d-43", { model: "gpt-x", temperature: null });
    expect(api.dictationRequests()[0]!.json.temperature).toBeNull();
    expect([row.status, row.note]).toEqual(["error", "gpt-x — modèle non supporté par le backend"]);
  });
});

describe("the pre-warm", () => {
  let api: MakerApiStandIn;
  beforeAll(async () => {
    api = await startMakerApi();
  });
  afterAll(() => api.close());
  it("sends five OPTIONS to the chat proxy with the fixed bearer, never the user's key", async () => {
    setChatApiBaseForTests(api.url);
    const { prewarmDictationCalls } = await import("./dictationPick");
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await prewarmDictationCalls();
    expect(api.preflights.map((p) => [p.path, p.headers.authorization, p.headers["content-encoding"]])).toEqual(
      Array.from({ length: 5 }, () => ["/ai/proxy", "Bearer prewarm-no-auth", "gzip"]),
    );
    expect(String(info.mock.calls[0]?.[0])).toBe("[dictation] préchauffe");
    info.mockRestore();
  });
});
