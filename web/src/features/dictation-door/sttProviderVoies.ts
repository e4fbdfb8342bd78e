// The transcription lanes by name, the user's selection of them and the glossary they are biased
// towards.
import { settings } from "$lib/settings";

export const STT_VOIES = [
  "realtime",
  "batch",
  "gladia",
  "gladia-batch",
  "parakeet-realtime",
  "parakeet-batch",
  "soniox-rt",
  "soniox-batch",
  "scribe-rt",
  "scribe-batch",
  "voxtral3-rt",
  "voxtral3-mini-batch",
  "voxtral3-small-batch",
] as const;
export type SttVoie = (typeof STT_VOIES)[number];
export const STT_VOIES_KEY = "zentrova.dictation.sttVoies";
export const BIASING_KEY = "zentrova.dictationPick.biasingEnabled";

export function parseSttVoieSelection(text: string | null | undefined): SttVoie[] {
  const items = (text ?? "")
    .split(/[\n,;]/)
    .map((s) => s.trim())
    .filter(Boolean);
  if (items.length === 0) return STT_VOIES.filter((v) => !v.startsWith("voxtral3-"));
  const chosen = new Set<string>([...items, "realtime"]);
  return STT_VOIES.filter((v) => chosen.has(v));
}

export const isSttVoieSelected = (voie: SttVoie): boolean => parseSttVoieSelection(settings.getItem(STT_VOIES_KEY)).includes(voie);

// The glossary has one parser, the settings' own; the page installs it here.
let glossaryReader: () => string[] = () => [];
export function setGlossaryReader(reader: () => string[]): void {
  glossaryReader = reader;
}
export function glossaryTerms(): string[] {
  try {
    return glossaryReader().slice(0, 100);
  } catch {
    return [];
  }
}
export const isBiasingEnabled = (): boolean => {
  const v = settings.getItem(BIASING_KEY);
  return v === "true" || v === "1";
};

export function concatPcm16(chunks: readonly ArrayBuffer[]): Int16Array {
  const total = chunks.reduce((n, c) => n + (c.byteLength >> 1), 0);
  const out = new Int16Array(total);
  let at = 0;
  for (const c of chunks) {
    const v = new Int16Array(c, 0, c.byteLength >> 1);
    out.set(v, at);
    at += v.length;
  }
  return out;
}
