// Images sent to a model that cannot see them are first described by one that can; the
// description then travels with the text instead of the images.
import { DESKTOP_VERSION, streamChat, type ChatRequest, type StreamCallbacks } from "$features/chat";

export interface VisionImage {
  data: string;
  media_type: string;
}

type CatalogueEntry = { id: string; provider?: string; ok_vision?: boolean; codex_only?: boolean; supports_temperature?: boolean; [k: string]: unknown };
type StreamFn = (url: null, apiKey: string, request: ChatRequest, callbacks: StreamCallbacks) => Promise<void>;

const PREFERENCES: Record<string, string[]> = {
  mistral: ["mistral-large-2512", "mistral-medium-latest", "mistral-small-2603"],
  openai: ["gpt-6-luna", "gpt-5.6-luna", "gpt-5.6-terra", "gpt-4.1-mini-2025-04-14", "gpt-4.1-nano-2025-04-14", "gpt-6-sol", "gpt-5.6-sol"],
  claude: ["claude-haiku-4-5", "claude-sonnet-4-6", "claude-opus-4-6", "claude-opus-4-7"],
  gemini: ["google/gemini-2.5-flash-lite", "google/gemini-2.5-flash", "google/gemini-2.5-pro"],
};
const GLOBAL_ORDER = ["google/gemini-2.5-flash", "google/gemini-2.5-flash-lite", "claude-haiku-4-5", "mistral-large-2512", "gpt-6-luna", "gpt-5.6-luna"];

export const NO_VISION_MODEL = "Aucun modèle vision disponible pour fallback";
export const EMPTY_DESCRIPTION = "Description vide retournée par le modèle vision";
const PROMPT =
  "Tu reçois une ou plusieurs images. Décris-les en détail, en français, pour qu'une IA texte qui ne peut pas les voir puisse comprendre leur contenu (sujet, texte visible, structure, couleurs notables, intentions probables). Sois exhaustif mais factuel. Pas de spéculation excessive.";
const SYSTEM = "Tu es un assistant de description d'images. Tu réponds uniquement par une description structurée en français.";

const providerOf = (entry: CatalogueEntry | undefined) => (typeof entry?.provider === "string" ? entry.provider.toLowerCase() : "");

/** The model that describes the images, preferring the selected model's provider. */
export function pickVisionModel(catalogue: readonly CatalogueEntry[], selectedModelId: string): CatalogueEntry | null {
  const candidates = catalogue.filter((m) => m.ok_vision !== false && !m.codex_only);
  if (!candidates.length) return null;
  const byId = (id: string) => candidates.find((m) => m.id === id);
  const provider = providerOf(catalogue.find((m) => m.id === selectedModelId));
  if (provider) {
    const preferred = (PREFERENCES[provider] ?? []).map(byId).find(Boolean) ?? candidates.find((m) => providerOf(m) === provider);
    if (preferred) return preferred;
  }
  return GLOBAL_ORDER.map(byId).find(Boolean) ?? candidates[0]!;
}

export async function visionFallback(
  images: readonly VisionImage[],
  apiKey: string,
  catalogue: readonly CatalogueEntry[],
  selectedModelId: string,
  stream: StreamFn = streamChat,
): Promise<string> {
  const model = pickVisionModel(catalogue, selectedModelId);
  if (!model) throw new Error(NO_VISION_MODEL);
  const request: ChatRequest = {
    messages: [
      {
        role: "user",
        content: [
          ...images.map((img) => ({ type: "image", source: { type: "base64", media_type: img.media_type, data: img.data } })),
          { type: "text", text: PROMPT },
        ],
      },
    ],
    model: model.id,
    max_tokens: 2000,
    stream: true,
    system: SYSTEM,
    temperature: model.supports_temperature === false ? null : 0.4,
    tools: null,
    disable_server_tools: true,
    cache_mode: "short_cache",
    conv_id: `vision-fallback-${Date.now()}`,
    message_index: 0,
    client_version: DESKTOP_VERSION,
    use_local_prompt: true,
    connection_test: false,
    web_search: false,
  };
  const started = Date.now();
  console.info("[imageFallback] start", { visionModel: model.id, images: images.length, currentModel: selectedModelId });
  let text = "";
  let failure: Error | null = null;
  try {
    await stream(null, apiKey, request, {
      onTextDelta: (d) => (text += d),
      onMessageStop: () => {},
      onUsageSummary: () => {},
      onError: (err) => (failure ??= err),
      onDone: () => {},
    });
  } catch (err) {
    failure ??= err instanceof Error ? err : new Error(String(err));
  }
  console.info("[imageFallback] end", { ms: Date.now() - started, chars: text.length, error: failure?.message ?? null });
  if (failure) throw failure;
  if (!text.trim()) throw new Error(EMPTY_DESCRIPTION);
  const head =
    images.length === 1
      ? `[Description automatique de image attachée via ${model.id}]`
      : `[Description automatique de ${images.length} images attachées via ${model.id}]`;
  return `${head}\n\n${text.trim()}`;
}
