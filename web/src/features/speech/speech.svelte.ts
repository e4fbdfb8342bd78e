// Reading replies aloud and the reply sound, over the settings store and the speech commands.
// Settings errors never escape: a failing read gives the default, a failing write is ignored.
import { homeDir, invoke } from "$lib/bridge";
import { settings } from "$lib/settings";
import { speechTextFromReply } from "./speechText";
import { DEFAULT_REPLY_SOUND } from "./ding";

export type TtsEngine = "local" | "mistral";
export interface SpeechVoice {
  id: string;
  label: string;
}

const KEYS = {
  enabled: "zentrova.tts.enabled",
  voice: "zentrova.tts.voice",
  engine: "zentrova.tts.engine",
  mistralVoiceId: "zentrova.tts.mistralVoiceId",
  soundEnabled: "zentrova.replySound.enabled",
  soundPath: "zentrova.replySound.path",
} as const;

export const ttsStore = $state({ enabled: false, voice: "", engine: "local" as TtsEngine, mistralVoiceId: "" });

const read = (key: string): string | null => {
  try {
    return settings.getItem(key);
  } catch {
    return null;
  }
};
// Stores the value, or removes the key for null.
const write = (key: string, value: string | null): void => {
  try {
    if (value === null) settings.removeItem(key);
    else settings.setItem(key, value);
  } catch {
    /* a failing write is ignored */
  }
};
const engineOf = (value: string | null | undefined): TtsEngine => (value?.trim() === "mistral" ? "mistral" : "local");

export function reinitTts(): void {
  ttsStore.enabled = read(KEYS.enabled) === "true";
  ttsStore.voice = read(KEYS.voice)?.trim() ?? "";
  ttsStore.engine = engineOf(read(KEYS.engine));
  ttsStore.mistralVoiceId = read(KEYS.mistralVoiceId)?.trim() ?? "";
}

export const getTtsEnabled = () => ttsStore.enabled;
export const getTtsVoice = () => ttsStore.voice;
export const getTtsEngine = () => ttsStore.engine;
export const getTtsMistralVoiceId = () => ttsStore.mistralVoiceId;

export function setTtsEnabled(on: boolean): void {
  ttsStore.enabled = on;
  write(KEYS.enabled, on ? "true" : null);
}
export function setTtsVoice(voice: string): void {
  ttsStore.voice = voice.trim();
  write(KEYS.voice, ttsStore.voice || null);
}
export function setTtsMistralVoiceId(id: string): void {
  ttsStore.mistralVoiceId = id.trim();
  write(KEYS.mistralVoiceId, ttsStore.mistralVoiceId || null);
}
export function setTtsEngine(engine: string): void {
  ttsStore.engine = engine === "mistral" ? "mistral" : "local";
  write(KEYS.engine, ttsStore.engine === "mistral" ? "mistral" : null);
}

export async function stopSpeech(): Promise<void> {
  await invoke("tts_stop", {}).catch((e) => console.warn("[tts] tts_stop a échoué", e));
}

export async function mistralKeyPresent(): Promise<boolean> {
  try {
    const status = await invoke<{ key_present?: unknown }>("tts_mistral_status", {});
    return status?.key_present === true;
  } catch (e) {
    console.warn("[tts] tts_mistral_status a échoué", e);
    return false;
  }
}

let voicesCache: SpeechVoice[] | null = null;
export async function listSpeechVoices(): Promise<SpeechVoice[]> {
  if (voicesCache) return voicesCache;
  try {
    const list = await invoke<SpeechVoice[]>("tts_voices", {});
    if (Array.isArray(list) && list.length > 0) voicesCache = list;
    return Array.isArray(list) ? list : [];
  } catch (e) {
    console.warn("[tts] tts_voices a échoué", e);
    return [];
  }
}

export async function readSilentMode(): Promise<boolean> {
  try {
    const home = (await homeDir()).replace(/\/+$/, "");
    return (await invoke<boolean>("plugin:fs|exists", { path: `${home}/.kelvra/mode_film` })) === true;
  } catch (e) {
    console.warn("[silentMode] lecture du mode silencieux impossible", e);
    return false;
  }
}

export interface SpeakableMessage {
  id?: string | number;
  type?: string;
  content?: unknown;
  displayOnly?: boolean;
  hidden?: boolean;
  ephemeral?: boolean;
  interrupted?: boolean;
}

const SPOKEN_MAX = 400;
const spoken = new Set<string>();

function remember(key: string): void {
  spoken.add(key);
  while (spoken.size > SPOKEN_MAX) spoken.delete(spoken.values().next().value as string);
}

/** Reads a finished assistant reply aloud once; the page does not wait for the speech. */
export async function speakAssistantReply(message: SpeakableMessage): Promise<void> {
  if (!ttsStore.enabled) return;
  if (message.type !== "assistant" || message.displayOnly || message.hidden || message.ephemeral || message.interrupted) return;
  const content = typeof message.content === "string" ? message.content : "";
  const key = `${message.id ?? ""}|${content.length}|${[...content].slice(0, 80).join("")}`;
  if (spoken.has(key)) return;
  const text = speechTextFromReply(content);
  remember(key);
  if (!text) return;
  if (await readSilentMode()) {
    console.info("[tts] mode silencieux : lecture coupée");
    return;
  }
  void speakWithSettings(text);
}

/** Queues a text with the current voice settings (the voice test uses it too). */
export function speakWithSettings(text: string): Promise<void> {
  return invoke("tts_play", { text, voice: ttsStore.voice, engine: ttsStore.engine, mistralVoiceId: ttsStore.mistralVoiceId }).then(
    () => undefined,
    (e) => console.warn("[tts] tts_play a échoué", e),
  );
}

export const getReplySoundEnabled = (): boolean => read(KEYS.soundEnabled) !== "false";
export const setReplySoundEnabled = (on: boolean): void => write(KEYS.soundEnabled, on ? "true" : "false");
export const getReplySoundPath = (): string => read(KEYS.soundPath)?.trim() ?? "";
export const setReplySoundPath = (path: string): void => write(KEYS.soundPath, path.trim() || null);

// The shell serves the chosen file from the page's own origin, which the media policy allows;
// the address changes with the choice, so a new file is never taken from a cache.
export const REPLY_SOUND_ROUTE = "/__reply-sound";
const customSoundUrl = (path: string): string => `${REPLY_SOUND_ROUTE}?v=${encodeURIComponent(path)}`;

function playSource(src: string, fallback: boolean): Promise<void> {
  let audio: HTMLAudioElement;
  try {
    audio = new Audio(src);
    audio.volume = 0.8;
  } catch (e) {
    console.warn("[replySound] new Audio failed", e);
    return Promise.resolve();
  }
  return Promise.resolve(audio.play()).catch((e) => {
    console.warn("[replySound] audio.play() rejected", e);
    if (fallback) return playSource(DEFAULT_REPLY_SOUND, false);
  });
}

export async function playReplySound(): Promise<void> {
  if (!getReplySoundEnabled()) return;
  if (await readSilentMode()) {
    console.info("[replySound] mode silencieux : son coupé");
    return;
  }
  const path = getReplySoundPath();
  if (!path) return playSource(DEFAULT_REPLY_SOUND, false);
  return playSource(customSoundUrl(path), true);
}

/** The settings' "Tester": the sound plays even while the switch is off, which is set back after. */
export async function testReplySound(): Promise<void> {
  const before = read(KEYS.soundEnabled);
  if (getReplySoundEnabled()) return playReplySound();
  setReplySoundEnabled(true);
  try {
    await playReplySound();
  } finally {
    write(KEYS.soundEnabled, before);
  }
}

export function resetSpeechForTests(): void {
  spoken.clear();
  voicesCache = null;
}
