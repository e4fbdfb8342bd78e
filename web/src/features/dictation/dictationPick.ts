// The reconciliation of a dictation's transcripts by a language model through the chat proxy:
// the prompt, the call and its exchange record, and the pre-warm of the proxy's connections.
import { getDictationCleanupContext, getDictationGlossary, resolveFinalModel, type CandidateRow, type LlmExchange, type UserMessageParts } from "$features/dictation-door";
import { chatUrl, DESKTOP_VERSION, PREWARM_BEARER, primedApiKey, streamChat } from "$features/chat";
import { auditedPageFetch, auditedShellFetch } from "$features/network-audit";
import { pricingFor } from "$features/call-metrics";
import { scrubErrorText } from "$lib/diagnostics";
import { settings } from "$lib/settings";
import { isPerfToggleOn } from "$lib/tuning";
import { DEFAULT_RECONCILE_PROMPT, GLOSSARY_RULE, PROMPT_VARIANTS } from "./dictationPrompts";
import type { Source } from "./sttCandidates";
export type { LlmExchange, UserMessageParts } from "$features/dictation-door";

export { DEFAULT_FINAL_MODEL } from "$features/dictation-door";
export const FINAL_MODEL_KEY = "zentrova.dictationPick.finalModel";
export const PARTIAL_MARK = "[…]";

export interface ReconciliationContext {
  glossary: string;
  instructions: string;
  conversation: string;
  finalSystemPrompt: string | null;
}

export type FinalRow = CandidateRow & { llmExchange?: LlmExchange };

// ---- the dictation model calls in flight ----

let inFlight = 0;
export function beginDictationCall(): number {
  return inFlight++;
}
export function endDictationCall(): void {
  inFlight = Math.max(0, inFlight - 1);
}
export const dictationCallsInFlight = (): number => inFlight;

// ---- the prompt ----

const splitTerms = (text: string) => text.split(/[\n,;]/).map((t) => t.trim()).filter(Boolean);

export function sourceDescription(name: string): string {
  const rt = /^realtime-(\d+)$/.exec(name);
  const family = name === "realtime" || name === "batch" || rt ? "Voxtral" : name.startsWith("parakeet") ? "Parakeet (local)" : null;
  if (!family) return name;
  const kind = name === "batch" || name.endsWith("-batch") ? "fichier complet, après la dictée" : rt ? `temps réel, délai ${Number(rt[1]) / 1000} s` : "temps réel";
  return `${family}, ${kind}`;
}

export function buildReconciliationPrompt(
  sources: readonly Source[],
  context: ReconciliationContext,
  variantPrompt?: string | null,
  coldSalt?: boolean,
): { usable: Source[]; systemPrompt: string; userMessageParts: UserMessageParts; userMessage: string } | null {
  const usable = sources.filter((s) => s.text.trim() !== "");
  if (usable.length === 0) return null;
  let systemPrompt = variantPrompt ? variantPrompt : context.finalSystemPrompt?.trim() ? context.finalSystemPrompt : DEFAULT_RECONCILE_PROMPT;
  if (coldSalt) systemPrompt = `[route froide ${new Date().toISOString()}]\n\n` + systemPrompt;

  let instructions =
    "Format des transcriptions :\n" +
    "- Chaque ligne commence par le nom de sa piste entre crochets, ex. « [realtime] ».\n" +
    `- Repère « ${PARTIAL_MARK} » en fin de ligne : le moteur n'avait pas fini de transcrire. Son texte s'arrête là, mais l'audio continue — ce n'est ni une fin de phrase ni un silence. Ne raccourcis pas la dictée à cause de lui : complète la suite avec les autres pistes.\n\n`;
  const terms = splitTerms(context.glossary ?? "");
  if (terms.length) instructions += "Glossaire prioritaire : " + terms.join(", ") + "\n" + GLOSSARY_RULE + "\n\n";
  if (context.instructions?.trim()) instructions += "Consignes de l'utilisateur :\n" + context.instructions.trim() + "\n\n";

  const contextSections: string[] = [];
  let contextBlock = "";
  if (context.conversation?.trim()) {
    contextSections.push(context.conversation);
    contextBlock =
      "┄┄ CONTEXTE (ne JAMAIS recopier) ┄┄\n" +
      "Contexte de la conversation — sert UNIQUEMENT à reconnaître les termes dictés. Ce bloc n'est PAS de l'audio à transcrire :\n" +
      context.conversation +
      "\n┄┄ FIN DU CONTEXTE ┄┄\n\n";
  }
  const lanes = "Pistes (même audio, un moteur par piste) :\n" + usable.map((s) => `- ${s.name} : ${sourceDescription(s.name)}`).join("\n") + "\n\n";
  const texts = "Transcriptions :\n" + usable.map((s) => `[${s.name}] ${s.text.trim()}${s.partial ? " " + PARTIAL_MARK : ""}`).join("\n") + "\n\n";
  const ask = "Ta sortie reproduit UNIQUEMENT ce qui est dit dans les transcriptions ci-dessus — jamais une phrase du bloc CONTEXTE.\nProduis la transcription finale réconciliée :";
  const payload = lanes + texts + ask;
  return {
    usable,
    systemPrompt,
    userMessageParts: { instructions, context: contextBlock, contextSections, payload, payloadSections: [lanes, texts, ask] },
    userMessage: instructions + contextBlock + payload,
  };
}

const tail = (text: string, n: number) => (text.length > n ? "…" + text.slice(text.length - n) : text);

export function dictationConversationContext(composerText: string | null | undefined, messages: ReadonlyArray<{ role: string; content: unknown }>): string {
  const assistant = messages.filter((m) => m.role === "assistant" && typeof m.content === "string" && m.content.trim() !== "").slice(-3);
  const lines = assistant.map((m) => "IA : " + tail((m.content as string).trim(), 500));
  if (composerText?.trim()) lines.push("Texte déjà présent dans la zone de saisie : " + tail(composerText.trim(), 400));
  return tail(lines.join("\n"), 2000);
}

export function reconciliationContextFromSettings(conversation = ""): ReconciliationContext {
  const prompt = settings.getItem("zentrova.dictationPick.finalPrompt");
  return {
    glossary: getDictationGlossary(),
    instructions: getDictationCleanupContext(),
    conversation,
    finalSystemPrompt: prompt && prompt.trim() ? prompt : null,
  };
}

export const finalModel = (): string => resolveFinalModel(settings.getItem(FINAL_MODEL_KEY));

// ---- the call ----

export interface FinalOptions {
  model?: string;
  role?: LlmExchange["role"];
  resultId?: string;
  promptVariant?: string;
  timeoutMs?: number;
  maxTokens?: number;
  temperature?: number | null;
  transport?: string;
  cacheKey?: string;
  coldSalt?: boolean;
  onStarted?: (info: { model: string; role: string; startedAt: number; promptVariant?: string }) => void;
}

const PHASES: Record<string, string> = {
  body_serialized: "bodySerializedMs",
  diag_logged: "diagLoggedMs",
  request_built: "requestBuiltMs",
  fetch_issued: "fetchIssuedMs",
  loop_free: "loopFreeMs",
  headers_received: "headersMs",
  first_chunk: "firstChunkMs",
  first_text_delta: "firstTextMs",
  stream_done: "doneMs",
};
const phaseName = (mark: string): string | null => {
  if (PHASES[mark]) return PHASES[mark]!;
  const net = /^net_(.+)$/.exec(mark);
  if (!net) return null;
  return "net" + net[1]!.split("_").map((p) => p[0]!.toUpperCase() + p.slice(1)).join("") + "Ms";
};

export async function runFinalTranscription(
  sources: readonly Source[],
  unionText: string,
  context: ReconciliationContext,
  kind: "final" | "interim" = "final",
  dictationId: string | null = null,
  options: FinalOptions = {},
): Promise<FinalRow> {
  const model = options.model ?? finalModel();
  const row: FinalRow = { id: options.resultId ?? "final-llm", label: "Transcription finale", family: "④final", status: "running", text: "", ms: null };
  const t0 = performance.now();
  const key = await primedApiKey();
  if (!key) return { ...row, status: "error", ms: 0, note: "Clé API absente" };
  const variant = options.promptVariant && options.promptVariant !== "base" ? PROMPT_VARIANTS.find((v) => v.id === options.promptVariant) : undefined;
  const prompt = buildReconciliationPrompt(sources, context, variant?.prompt ?? null, options.coldSalt);
  if (!prompt) return { ...row, status: "error", ms: 0, note: "Aucune source à réconcilier" };
  void unionText;
  const role = options.role ?? (kind === "final" ? "final" : "interim");
  const startedAt = Date.now();
  options.onStarted?.({ model, role, startedAt, ...(variant ? { promptVariant: variant.id } : {}) });
  const inflight = beginDictationCall();
  const cacheKey = options.cacheKey ?? "stt-final-reconcile-" + (dictationId ?? crypto.randomUUID());
  const request: Record<string, unknown> = {
    messages: [{ role: "user", content: prompt.userMessage }],
    model,
    max_tokens: options.maxTokens ?? 400,
    stream: true,
    system: prompt.systemPrompt,
    temperature: options.temperature === undefined ? 0.1 : options.temperature,
    ...(options.transport ? { transport: options.transport } : {}),
    tools: null,
    disable_server_tools: true,
    disable_server_context: true,
    prompt_purpose: "dictation",
    reasoning_effort: "none",
    cache_mode: options.coldSalt ? "no_cache" : "mid_cache",
    ...(options.coldSalt ? {} : { cache_prefix_chars: prompt.userMessageParts.instructions.length }),
    conv_id: cacheKey,
    message_index: 0,
    client_version: DESKTOP_VERSION,
    use_local_prompt: true,
    connection_test: false,
  };
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), options.timeoutMs ?? 20_000);
  let text = "";
  let nChunks = 0;
  let usage: Record<string, unknown> | null = null;
  let failure: Error | null = null;
  const phases: Record<string, number> = {};
  const fetchImpl = isPerfToggleOn("perf_dictation_web_fetch") ? auditedPageFetch : auditedShellFetch;
  try {
    await streamChat(
      chatUrl(),
      key,
      request,
      {
        onTextDelta: (t) => {
          text += t;
          nChunks++;
        },
        onMessageStop: () => {},
        onUsageSummary: (u) => {
          usage = u && typeof u === "object" ? u : null;
          phases.usageMs = Math.round(performance.now() - t0);
        },
        onError: (e) => void (failure ??= e),
        onDone: () => {},
        onTimelineMark: (mark, ms) => {
          const name = phaseName(mark);
          if (name) phases[name] = Math.round(ms);
        },
      },
      abort,
      null,
      fetchImpl as (input: string, init: RequestInit) => Promise<Response>,
    );
  } catch (err) {
    failure ??= err instanceof Error ? err : new Error(String(err));
  } finally {
    clearTimeout(timer);
    endDictationCall();
  }
  if (!failure && abort.signal.aborted) failure = new Error("délai dépassé");
  const durationMs = Math.round(performance.now() - t0);
  const u = (usage ?? {}) as Record<string, any>;
  const tokens = {
    plain: Number(u.input_tokens ?? 0) || 0,
    cacheRead: Number(u.cache_read_input_tokens ?? u.cached_tokens ?? 0) || 0,
    cacheWrite: Number(u.cache_creation_input_tokens ?? 0) || 0,
    output: Number(u.output_tokens ?? 0) || 0,
  };
  let cost = typeof u.cost_usd === "number" ? u.cost_usd : undefined;
  if (cost === undefined && usage) {
    const price = pricingFor(model);
    if (price) cost = (tokens.plain * price.input + tokens.cacheRead * price.cached_input + tokens.cacheWrite * price.input + tokens.output * price.output) / 1_000_000;
  }
  const errorText = failure ? scrubErrorText((failure as Error).message, [key]) : undefined;
  const exchange: LlmExchange = {
    kind,
    role,
    model,
    ...(variant ? { promptVariant: variant.id } : {}),
    systemPrompt: prompt.systemPrompt,
    userMessage: prompt.userMessage,
    userMessageParts: prompt.userMessageParts,
    assistantResponse: text,
    status: failure ? "error" : "ok",
    startedAt,
    durationMs,
    inflight,
    nChunks,
    phases,
    ...(typeof u.duration_ms === "number" ? { backendDurationMs: u.duration_ms } : {}),
    ...(typeof u.ttfc_ms === "number" ? { ttfcMs: u.ttfc_ms } : {}),
    ...(cost !== undefined ? { costEur: cost } : {}),
    ...(usage ? { usage: { inputTokens: tokens.plain + tokens.cacheRead + tokens.cacheWrite, cachedTokens: tokens.cacheRead, cacheWriteTokens: tokens.cacheWrite, outputTokens: tokens.output } } : {}),
    ...(errorText ? { error: errorText } : {}),
  };
  if (failure) {
    const reason = errorText!.includes("unsupported_model") ? "modèle non supporté par le backend" : errorText!.slice(0, 180);
    return { ...row, status: "error", ms: durationMs, note: `${model} — ${reason}`, llmExchange: exchange, ...(cost !== undefined ? { costEur: cost } : {}) };
  }
  return { ...row, status: "ok", text: text.trim(), ms: durationMs, note: model, llmExchange: exchange, ...(cost !== undefined ? { costEur: cost } : {}) };
}

// ---- pre-warm ----

export async function prewarmDictationCalls(): Promise<void> {
  if (!isPerfToggleOn("perf_dictation_web_fetch") || !isPerfToggleOn("perf_dictation_prewarm")) return;
  const body = await gzipOf("{}");
  const t0 = performance.now();
  const results = await Promise.all(
    Array.from({ length: 5 }, () =>
      auditedPageFetch(chatUrl(), {
        method: "OPTIONS",
        headers: { Authorization: "Bearer " + PREWARM_BEARER, "Content-Type": "application/json", "Content-Encoding": "gzip" },
        body: body as BodyInit,
      }).then(
        (r) => `${r.status}@${Math.round(performance.now() - t0)}`,
        (e) => `échec@${Math.round(performance.now() - t0)} ${String(e instanceof Error ? e.message : e).slice(0, 60)}`,
      ),
    ),
  );
  console.info("[dictation] préchauffe", results.join(" "));
}

async function gzipOf(text: string): Promise<Uint8Array | string> {
  try {
    const stream = new Blob([text]).stream().pipeThrough(new CompressionStream("gzip"));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch {
    return text;
  }
}
