// The sources panel's requests and checks that need no drawing: a word added to the vocabulary
// from a dictated text, and the part of a reconciliation prompt the provider served from its cache.
import { bearerAllowed, chatApiBase } from "$features/chat";
import { DICTATION_BIAS_MAX_TERMS, addBiasTerms, getDictationGlossaryTerms, persistDictationGlossaryTerms } from "./dictationSettings";

export const VOCABULARY_INPUT_MAX = 500;

export type VocabularyAddResult = { ok: true; added: string[]; message: string } | { ok: false; message: string };

/** Adds the typed terms not already present (case ignored), saved at once. */
export async function addVocabularyFromPanel(
  typed: string,
  ports: { read?: () => string[]; save?: (terms: string[]) => Promise<void>; report?: (message: string) => void } = {},
): Promise<VocabularyAddResult> {
  const current = (ports.read ?? getDictationGlossaryTerms)();
  const typedTerms = addBiasTerms([], typed.slice(0, VOCABULARY_INPUT_MAX));
  if (typedTerms.length === 0) return { ok: false, message: "Saisissez un mot ou une expression." };
  const known = new Set(current.map((t) => t.toLowerCase()));
  const fresh = typedTerms.filter((t) => !known.has(t.toLowerCase()));
  if (fresh.length === 0) return { ok: false, message: "Déjà dans le vocabulaire." };
  if (current.length + fresh.length > DICTATION_BIAS_MAX_TERMS) return { ok: false, message: "Vocabulaire plein (100 termes). Retirez un terme dans les réglages." };
  try {
    await (ports.save ?? persistDictationGlossaryTerms)([...current, ...fresh]);
  } catch (err) {
    (ports.report ?? ((m: string) => console.warn("[app]", m)))(err instanceof Error ? err.message : String(err));
    return { ok: false, message: "Enregistrement impossible. Réessayez." };
  }
  return { ok: true, added: fresh, message: `Ajouté : ${fresh.join(", ")}` };
}

export interface CacheBoundary {
  systemCachedChars: number;
  userCachedChars: number;
  precision: "exact" | "unknown";
  reason?: string;
}

export interface CacheBoundaryRequest {
  model: string;
  system: string;
  user: string;
  cachedTokens: number;
  instructions: string;
}

const boundaries = new Map<string, Promise<CacheBoundary>>();

/** One request per exchange; a failed one is forgotten so that it can be asked again. */
export function cacheBoundary(
  exchangeId: string,
  req: CacheBoundaryRequest,
  key: string | null,
  options: { base?: string; fetch?: typeof fetch } = {},
): Promise<CacheBoundary> {
  if (!(req.cachedTokens > 0)) return Promise.resolve({ systemCachedChars: 0, userCachedChars: 0, precision: "exact" });
  if (!key) return Promise.resolve({ systemCachedChars: 0, userCachedChars: 0, precision: "unknown", reason: "clé API absente" });
  const kept = boundaries.get(exchangeId);
  if (kept) return kept;
  const ask = (async (): Promise<CacheBoundary> => {
    const url = `${(options.base ?? chatApiBase).replace(/\/+$/, "")}/ai/cache-boundary`;
    if (!bearerAllowed(url)) throw new Error("adresse de l'API refusée pour la clé");
    const res = await (options.fetch ?? fetch)(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${key}` },
      body: JSON.stringify({
        model: req.model,
        system: req.system,
        user: req.user,
        cached_tokens: req.cachedTokens,
        user_prefix_chars: req.instructions && req.user.startsWith(req.instructions) ? req.instructions.length : 0,
      }),
    });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const body = (await res.json()) as Record<string, unknown>;
    const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
    return {
      systemCachedChars: count(body.system_cached_chars),
      userCachedChars: count(body.user_cached_chars),
      precision: body.precision === "exact" ? "exact" : "unknown",
      ...(typeof body.reason === "string" ? { reason: body.reason } : {}),
    };
  })();
  boundaries.set(exchangeId, ask);
  ask.catch((err) => {
    boundaries.delete(exchangeId);
    console.warn("[dictation-audit] cache-boundary indisponible", err instanceof Error ? err.message : err);
  });
  return ask;
}
