// The composer's side of dictation: the shared controller it starts and stops, and the badge of a
// dictation running on a fallback lane.
import type { DictationFallback } from "$lib/dictation";

export { dictationController, setDictationController, type ComposerDictationHooks, type DictatedRange, type DictationController, type DictationFallback } from "$lib/dictation";

/** The composer's badge for a dictation running on a fallback lane. */
export function fallbackBadgeText(lane: DictationFallback | null): string | null {
  if (lane === "gladia") return "Voxtral indisponible — transcription via Gladia (léger délai)";
  if (lane === "mistral_batch") return "Voxtral + Gladia indisponibles — transcription en différé à l'arrêt";
  return null;
}
