// The dictation settings as stored strings: each read falls back to its default, each write
// stores the normalised form. "persist" variants save the file before returning, for values the
// dictation window must read at once.
import { settings, persistSharedSetting } from "$lib/settings";
import { registerDictationShortcut } from "$lib/keybindings";
import { STT_VOIES, type SttVoie } from "./sttProviderVoies";
import { loadSttEngine, setSttEngine } from "./sttEngine";

export const DICTATION_PICK_GLOSSARY_KEY = "zentrova.dictationPick.glossary";
export const DICTATION_PICK_CLEANUP_CONTEXT_KEY = "zentrova.dictationPick.cleanupContext";
export const DICTATION_PICK_BIASING_KEY = "zentrova.dictationPick.biasingEnabled";
export const DICTATION_PICK_CLEANUP_KEY = "zentrova.dictationPick.cleanupEnabled";
export const DICTATION_PICK_FINAL_PROMPT_KEY = "zentrova.dictationPick.finalPrompt";
export const DICTATION_PICK_FINAL_MODEL_KEY = "zentrova.dictationPick.finalModel";
export const DICTATION_FANOUT_KEY = "zentrova.dictationPick.fanoutEnabled";
export const DICTATION_FANOUT_MODELS_KEY = "zentrova.dictationPick.fanoutModels";
export const DICTATION_CACHED_LLM_KEY = "zentrova.dictationPick.cachedLlmModels";
export const DICTATION_KEEP_AUDIO_KEY = "zentrova.dictation.keepAudio";
export const DICTATION_STT_VOIES_KEY = "zentrova.dictation.sttVoies";
export const DICTATION_UNION_KEY = "zentrova.dictation.unionEnabled";
export const DICTATION_FAST_KEY = "zentrova.dictation.fastEnabled";
export const DICTATION_MIN_WAIT_KEY = "zentrova.dictation.minWaitMs";
export const DICTATION_REQUIRED_STT_KEY = "zentrova.dictation.requiredSttVoies";
export const DICTATION_LLM_MIN_AUDIO_KEY = "zentrova.dictation.llmMinAudioMs";
export const DICTATION_MIN_DONE_VOIES_KEY = "zentrova.dictation.minDoneVoies";
export const DICTATION_WINDOW_MODE_KEY = "zentrova.dictationWindowMode";
export const DICTATION_WINDOW_ACTIONS_KEY = "zentrova.dictationWindowActions";

export const DEFAULT_DICTATION_MIN_DONE_VOIES = 1;
export const DEFAULT_DICTATION_MIN_WAIT_MS = 0;
export const DICTATION_FAST_MIGRATION_MS = 500;
export const DEFAULT_DICTATION_LLM_MIN_AUDIO_MS = 500;
export const DEFAULT_DICTATION_PICK_GLOSSARY = "Zentrova, Zentrova Mobile, K.Elvra, K.Elvra Mobile";
export const DEFAULT_DICTATION_PICK_CLEANUP_CONTEXT = "Corriger uniquement les erreurs manifestes de dictée. Ne pas reformuler.";
export const DEFAULT_FINAL_MODEL = "mistral-small-latest";
export const DICTATION_BIAS_MAX_TERMS = 100;

// ---- glossary

/** Terms split on line breaks, commas and semicolons, trimmed, no empty or repeated term, at most 100. */
export function parseBiasTerms(text: string | null | undefined): string[] {
  return addBiasTerms([], text ?? "");
}

/** The current list with the typed terms appended, under the same rules as the stored value. */
export function addBiasTerms(current: readonly string[], typed: string): string[] {
  const out = [...current];
  for (const raw of typed.split(/[\n,;]/)) {
    const term = raw.trim();
    if (!term || out.includes(term)) continue;
    if (out.length >= DICTATION_BIAS_MAX_TERMS) break;
    out.push(term);
  }
  return out;
}

export const serializeBiasTerms = (terms: readonly string[]): string => parseBiasTerms(terms.join("\n")).join(", ");

export const getDictationGlossary = (): string => settings.getItem(DICTATION_PICK_GLOSSARY_KEY) ?? DEFAULT_DICTATION_PICK_GLOSSARY;
export const getDictationGlossaryTerms = (): string[] => parseBiasTerms(getDictationGlossary());
export function setDictationGlossaryTerms(terms: readonly string[]): void {
  settings.setItem(DICTATION_PICK_GLOSSARY_KEY, serializeBiasTerms(terms));
}
export const persistDictationGlossaryTerms = (terms: readonly string[]): Promise<void> =>
  persistDictationSetting(DICTATION_PICK_GLOSSARY_KEY, serializeBiasTerms(terms));

// ---- plain values

const readBool = (key: string, fallback: boolean): boolean => {
  const v = settings.getItem(key);
  return v === "true" ? true : v === "false" ? false : fallback;
};
const writeBool = (key: string, on: boolean): void => settings.setItem(key, on ? "true" : "false");

/** Cache at once, then the awaited write and save. */
export async function persistDictationSetting(key: string, value: string): Promise<void> {
  settings.setItem(key, value);
  await persistSharedSetting(key, value);
}

export const getDictationCleanupContext = (): string => settings.getItem(DICTATION_PICK_CLEANUP_CONTEXT_KEY) ?? DEFAULT_DICTATION_PICK_CLEANUP_CONTEXT;
export const setDictationCleanupContext = (text: string): void => settings.setItem(DICTATION_PICK_CLEANUP_CONTEXT_KEY, text);
export const getDictationBiasingEnabled = (): boolean => readBool(DICTATION_PICK_BIASING_KEY, true);
export const setDictationBiasingEnabled = (on: boolean): void => writeBool(DICTATION_PICK_BIASING_KEY, on);
export const getDictationCleanupEnabled = (): boolean => readBool(DICTATION_PICK_CLEANUP_KEY, true);
export const setDictationCleanupEnabled = (on: boolean): void => writeBool(DICTATION_PICK_CLEANUP_KEY, on);
export const getDictationFanoutEnabled = (): boolean => readBool(DICTATION_FANOUT_KEY, true);
export const setDictationFanoutEnabled = (on: boolean): void => writeBool(DICTATION_FANOUT_KEY, on);
export const getDictationKeepAudio = (): boolean => readBool(DICTATION_KEEP_AUDIO_KEY, true);
export const setDictationKeepAudio = (on: boolean): void => writeBool(DICTATION_KEEP_AUDIO_KEY, on);
export const getDictationUnionEnabled = (): boolean => readBool(DICTATION_UNION_KEY, true);
export const setDictationUnionEnabled = (on: boolean): void => writeBool(DICTATION_UNION_KEY, on);
export const getDictationFastEnabled = (): boolean => readBool(DICTATION_FAST_KEY, false);
export const setDictationFastEnabled = (on: boolean): void => writeBool(DICTATION_FAST_KEY, on);

const optionalText = (key: string): string | null => settings.getItem(key);
const setOptionalText = (key: string, text: string | null): void => (text === null ? settings.removeItem(key) : settings.setItem(key, text));

export const getDictationFinalPrompt = (): string | null => optionalText(DICTATION_PICK_FINAL_PROMPT_KEY);
export const setDictationFinalPrompt = (text: string | null): void => setOptionalText(DICTATION_PICK_FINAL_PROMPT_KEY, text);
export const persistDictationPickFinalPrompt = (text: string): Promise<void> => persistDictationSetting(DICTATION_PICK_FINAL_PROMPT_KEY, text);
export const getDictationFinalModel = (): string | null => optionalText(DICTATION_PICK_FINAL_MODEL_KEY);
export const setDictationFinalModel = (model: string | null): void => setOptionalText(DICTATION_PICK_FINAL_MODEL_KEY, model);
export const resolveFinalModel = (stored: string | null | undefined = getDictationFinalModel()): string => stored?.trim() || DEFAULT_FINAL_MODEL;
export const getDictationFanoutModels = (): string | null => optionalText(DICTATION_FANOUT_MODELS_KEY);
export const setDictationFanoutModels = (text: string | null): void => setOptionalText(DICTATION_FANOUT_MODELS_KEY, text);
export const getDictationCachedLlmModels = (): string | null => optionalText(DICTATION_CACHED_LLM_KEY);
export const setDictationCachedLlmModels = (text: string | null): void => setOptionalText(DICTATION_CACHED_LLM_KEY, text);
export const getDictationSttVoies = (): string | null => optionalText(DICTATION_STT_VOIES_KEY);
export const setDictationSttVoies = (voies: readonly SttVoie[]): void => settings.setItem(DICTATION_STT_VOIES_KEY, voies.join(","));

// ---- numbers

const storedNumber = (key: string): number | null => {
  const raw = settings.getItem(key);
  if (raw === null || raw.trim() === "") return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : Number.NaN;
};
const msText = (ms: number): string => (Number.isFinite(ms) && ms > 0 ? String(Math.round(ms)) : "0");

/** Unset means 500 ms in fast mode, else 0; anything unreadable or negative reads as 0. */
export function getDictationMinWaitMs(): number {
  const n = storedNumber(DICTATION_MIN_WAIT_KEY);
  if (n === null) return getDictationFastEnabled() ? DICTATION_FAST_MIGRATION_MS : DEFAULT_DICTATION_MIN_WAIT_MS;
  return Number.isFinite(n) && n >= 0 ? n : 0;
}
export const setDictationMinWaitMs = (ms: number): void => settings.setItem(DICTATION_MIN_WAIT_KEY, msText(ms));
export const persistDictationMinWaitMs = (ms: number): Promise<void> => persistDictationSetting(DICTATION_MIN_WAIT_KEY, msText(ms));

export function getDictationLlmMinAudioMs(): number {
  const n = storedNumber(DICTATION_LLM_MIN_AUDIO_KEY);
  return n !== null && Number.isFinite(n) && n >= 0 ? n : DEFAULT_DICTATION_LLM_MIN_AUDIO_MS;
}
export const setDictationLlmMinAudioMs = (ms: number): void => settings.setItem(DICTATION_LLM_MIN_AUDIO_KEY, msText(ms));
export const persistDictationLlmMinAudioMs = (ms: number): Promise<void> => persistDictationSetting(DICTATION_LLM_MIN_AUDIO_KEY, msText(ms));

const doneText = (n: number): string => (Number.isFinite(n) && Math.round(n) >= 1 ? String(Math.round(n)) : "1");
export function getDictationMinDoneVoies(): number {
  const n = storedNumber(DICTATION_MIN_DONE_VOIES_KEY);
  return n !== null && Number.isInteger(n) && n >= 1 ? n : DEFAULT_DICTATION_MIN_DONE_VOIES;
}
export const setDictationMinDoneVoies = (n: number): void => settings.setItem(DICTATION_MIN_DONE_VOIES_KEY, doneText(n));
export const persistDictationMinDoneVoies = (n: number): Promise<void> => persistDictationSetting(DICTATION_MIN_DONE_VOIES_KEY, doneText(n));

// ---- required lanes

/** Known lanes only, each once, in the lanes' own order. */
export function parseRequiredSttVoies(text: string | null | undefined): SttVoie[] {
  const named = new Set((text ?? "").split(",").map((s) => s.trim()));
  return STT_VOIES.filter((v) => named.has(v));
}
export const getDictationRequiredSttVoies = (): SttVoie[] => parseRequiredSttVoies(settings.getItem(DICTATION_REQUIRED_STT_KEY));
const requiredText = (voies: readonly string[]): string => parseRequiredSttVoies(voies.join(",")).join(",");
export const setDictationRequiredSttVoies = (voies: readonly string[]): void => settings.setItem(DICTATION_REQUIRED_STT_KEY, requiredText(voies));
export const persistDictationRequiredSttVoies = (voies: readonly string[]): Promise<void> =>
  persistDictationSetting(DICTATION_REQUIRED_STT_KEY, requiredText(voies));

// ---- mode

export type DictationMode = "local" | "quality" | "economy";

export const getDictationMode = (): DictationMode =>
  loadSttEngine() === "local" ? "local" : getDictationUnionEnabled() ? "quality" : "economy";

export function setDictationMode(mode: DictationMode): void {
  if (mode === "local") return setSttEngine("local");
  setSttEngine("voxtral");
  setDictationUnionEnabled(mode === "quality");
}

// ---- dictation window

export const getDictationWindowMode = (): boolean => settings.getItem(DICTATION_WINDOW_MODE_KEY) === "true";

/** Stores the switch and registers (or, off, unregisters) the global dictation shortcut. */
export function setDictationWindowMode(on: boolean): Promise<boolean> {
  writeBool(DICTATION_WINDOW_MODE_KEY, on);
  return registerDictationShortcut();
}

export interface ExitActionSet {
  copy: boolean;
  paste: boolean;
  enter: boolean;
}
export interface ExitActions {
  base: ExitActionSet;
  shift: ExitActionSet;
}

const NO_ACTION: ExitActionSet = { copy: false, paste: false, enter: false };
export const defaultExitActions = (): ExitActions => ({ base: { ...NO_ACTION, copy: true }, shift: { ...NO_ACTION } });

const readSet = (v: unknown, fallback: ExitActionSet): ExitActionSet => {
  if (!v || typeof v !== "object") return { ...fallback };
  const o = v as Record<string, unknown>;
  return { copy: o.copy === true, paste: o.paste === true, enter: o.enter === true };
};

/** An object without `base`/`shift` is the base set; anything unreadable gives the defaults. */
export function parseExitActions(text: string | null): ExitActions {
  const defaults = defaultExitActions();
  if (!text) return defaults;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return defaults;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return defaults;
  const o = parsed as Record<string, unknown>;
  if (!("base" in o) && !("shift" in o)) return { base: readSet(o, defaults.base), shift: defaults.shift };
  return { base: readSet(o.base, defaults.base), shift: readSet(o.shift, defaults.shift) };
}

export const getDictationWindowActions = (): ExitActions => parseExitActions(settings.getItem(DICTATION_WINDOW_ACTIONS_KEY));
export const setDictationWindowActions = (actions: ExitActions): void => settings.setItem(DICTATION_WINDOW_ACTIONS_KEY, JSON.stringify(actions));
export const exitActionsFor = (actions: ExitActions, shift: boolean): ExitActionSet => (shift ? actions.shift : actions.base);

// ---- push-to-talk

export const PTT_HOLD_MS = 300;

export type PttDecision = { action: "stay"; reason: "toggle 1" } | { action: "stop"; reason: "toggle 2" | "PTT release" };

/** A short press stops only a dictation that ran before it; a long one always stops. */
export function decidePushToTalk(heldMs: number, timerRunning: boolean, wasRecording: boolean, delayMs = PTT_HOLD_MS): PttDecision {
  const short = timerRunning || heldMs < delayMs;
  if (!short) return { action: "stop", reason: "PTT release" };
  return wasRecording ? { action: "stop", reason: "toggle 2" } : { action: "stay", reason: "toggle 1" };
}
