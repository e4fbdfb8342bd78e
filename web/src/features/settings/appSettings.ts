// The application settings the agent may read and change, each through the module that owns it,
// with the conversion that refuses what the setting cannot take and the approval card's line.
import { persistSharedSetting, settings, getSessionStateReminderEnabled, setSessionStateReminderEnabled } from "$lib/settings";
import { getThemeChoice, setThemeChoice, type ThemeChoice } from "$features/appearance";
import { getTldrEnabled, setTldrEnabled } from "$features/markdown";

type Value = boolean | number | string;

export interface AppSetting {
  key: string;
  label: string;
  type: "boolean" | "enum" | "number" | "string";
  values?: readonly string[];
  min?: number;
  max?: number;
  maxLength?: number;
  default: Value;
  applies: "live";
  description: string;
  persistence: "settings.setItem" | "persistSharedSetting" | "localStorage";
  read(): Value;
  write(value: Value): void | Promise<void>;
}

const readStore = (key: string): string | null => {
  try {
    return settings.getItem(key);
  } catch {
    return null;
  }
};

/** A switch kept as "true"/"false" in the settings store. */
const storedBool = (key: string, def: boolean) => ({
  read: () => {
    const v = readStore(key);
    return v === null ? def : v === "true";
  },
  write: (v: Value) => settings.setItem(key, v ? "true" : "false"),
});
const storedText = (key: string, def: string) => ({ read: () => readStore(key) ?? def, write: (v: Value) => settings.setItem(key, String(v)) });
const sharedText = (key: string) => ({ read: () => readStore(key) ?? "", write: (v: Value) => persistSharedSetting(key, String(v)) });
const sharedNumber = (key: string, def: number) => ({
  read: () => {
    const n = Number(readStore(key));
    return readStore(key) === null || !Number.isFinite(n) ? def : n;
  },
  write: (v: Value) => persistSharedSetting(key, String(v)),
});

const ERROR_CODES_KEY = "zentrova.showErrorCodes";

function row(s: Omit<AppSetting, "applies">): AppSetting {
  return { ...s, applies: "live" };
}

export const APP_SETTINGS_TABLE: readonly AppSetting[] = Object.freeze([
  row({
    key: "zvd_theme",
    label: "Thème",
    type: "enum",
    values: ["auto", "light", "dark"],
    default: "auto",
    description: "Mode clair/sombre. `auto` suit le système.",
    persistence: "settings.setItem",
    read: () => getThemeChoice(),
    write: (v) => setThemeChoice(v as ThemeChoice),
  }),
  row({
    key: "zentrova.tldrMode",
    label: "Mode TLDR",
    type: "boolean",
    default: false,
    description: "Force des réponses ultra-courtes en suffixant une consigne au dernier message utilisateur.",
    persistence: "settings.setItem",
    read: () => getTldrEnabled(),
    write: (v) => setTldrEnabled(v === true),
  }),
  row({ key: "zentrova.tts.enabled", label: "Lecture vocale des réponses", type: "boolean", default: false, description: "Lit les réponses à voix haute (opt-in).", persistence: "settings.setItem", ...storedBool("zentrova.tts.enabled", false) }),
  row({
    key: "zentrova.tts.engine",
    label: "Moteur de lecture vocale",
    type: "enum",
    values: ["local", "mistral"],
    default: "local",
    description: "Voix du système (`local`) ou voix clonée Mistral. `mistral` échoue sans clé configurée.",
    persistence: "settings.setItem",
    ...storedText("zentrova.tts.engine", "local"),
  }),
  row({
    key: "zentrova.tts.voice",
    label: "Voix du moteur local",
    type: "string",
    maxLength: 200,
    default: "",
    description: "Identifiant de voix du moteur système. Vide = voix par défaut du système.",
    persistence: "settings.setItem",
    ...storedText("zentrova.tts.voice", ""),
  }),
  row({ key: "zentrova.replySound.enabled", label: "Son de fin de réponse", type: "boolean", default: true, description: "Joue un son quand une réponse se termine (opt-out).", persistence: "settings.setItem", ...storedBool("zentrova.replySound.enabled", true) }),
  row({
    key: "zentrova.autoUpdate.enabled",
    label: "Mise à jour automatique",
    type: "boolean",
    default: true,
    description:
      "Télécharge et installe les mises à jour en fond, sans interruption (opt-out). Pris en compte dès la vérification suivante ; la mise à jour installée s’active au prochain lancement.",
    persistence: "settings.setItem",
    ...storedBool("zentrova.autoUpdate.enabled", true),
  }),
  row({
    key: "zentrova.sessionStateReminder.enabled",
    label: "Consigne session_state",
    type: "boolean",
    default: true,
    description: "Injecte périodiquement la consigne de tenue du session_state (opt-out).",
    persistence: "settings.setItem",
    read: () => getSessionStateReminderEnabled(),
    write: (v) => setSessionStateReminderEnabled(v === true),
  }),
  row({
    key: "zentrova.dictationPick.cleanupEnabled",
    label: "Nettoyage de la dictée",
    type: "boolean",
    default: true,
    description: "Corrige les erreurs manifestes de transcription avec le glossaire.",
    persistence: "settings.setItem",
    ...storedBool("zentrova.dictationPick.cleanupEnabled", true),
  }),
  row({
    key: "zentrova.dictationPick.biasingEnabled",
    label: "Biais de vocabulaire (dictée)",
    type: "boolean",
    default: true,
    description: "Envoie le glossaire au moteur STT comme vocabulaire attendu.",
    persistence: "settings.setItem",
    ...storedBool("zentrova.dictationPick.biasingEnabled", true),
  }),
  row({
    key: "zentrova.dictationPick.glossary",
    label: "Glossaire de dictée",
    type: "string",
    maxLength: 8000,
    default: "",
    description: "Termes attendus, séparés par virgule, point-virgule ou retour ligne.",
    persistence: "settings.setItem",
    ...storedText("zentrova.dictationPick.glossary", ""),
  }),
  row({
    key: "zentrova.dictationPick.finalPrompt",
    label: "Prompt de fusion de la dictée",
    type: "string",
    maxLength: 8000,
    default: "",
    description: "Prompt système de la transcription finale. Vide = prompt intégré par défaut.",
    persistence: "persistSharedSetting",
    ...sharedText("zentrova.dictationPick.finalPrompt"),
  }),
  row({
    key: "zentrova.dictation.minWaitMs",
    label: "Attente minimum de la dictée (ms)",
    type: "number",
    min: 0,
    max: 10000,
    default: 0,
    description: "Délai minimum après le relâchement avant d’envoyer la transcription aux LLM.",
    persistence: "persistSharedSetting",
    ...sharedNumber("zentrova.dictation.minWaitMs", 0),
  }),
  row({
    key: "zentrova.dictation.minDoneVoies",
    label: "Voies STT finies avant les LLM",
    type: "number",
    min: 1,
    max: 6,
    default: 1,
    description: "Nombre de voies STT qui doivent avoir fini avec du texte avant d’envoyer la transcription aux LLM (plafonné aux voies armées).",
    persistence: "persistSharedSetting",
    ...sharedNumber("zentrova.dictation.minDoneVoies", 1),
  }),
  row({
    key: "zentrova.dictation.llmMinAudioMs",
    label: "Durée minimum de dictée pour le LLM (ms)",
    type: "number",
    min: 0,
    max: 10000,
    default: 500,
    description: "Sous cette durée, la dictée n’est pas retraitée par le LLM : le texte STT est gardé tel quel.",
    persistence: "persistSharedSetting",
    ...sharedNumber("zentrova.dictation.llmMinAudioMs", 500),
  }),
  row({
    key: ERROR_CODES_KEY,
    label: "Afficher les codes d’erreur",
    type: "boolean",
    default: false,
    description: "Ajoute le code technique aux messages d’erreur affichés.",
    persistence: "localStorage",
    read: () => {
      try {
        return globalThis.localStorage?.getItem(ERROR_CODES_KEY) === "1";
      } catch {
        return false;
      }
    },
    write: (v) => {
      if (v) globalThis.localStorage?.setItem(ERROR_CODES_KEY, "1");
      else globalThis.localStorage?.removeItem(ERROR_CODES_KEY);
    },
  }),
]);

const BY_KEY = new Map(APP_SETTINGS_TABLE.map((s) => [s.key, s]));
export const appSetting = (key: string): AppSetting | undefined => BY_KEY.get(key);

export const unknownKeyMessage = (key: string): string =>
  `Réglage inconnu : « ${key} ». Réglages exposés : ${APP_SETTINGS_TABLE.map((s) => s.key).join(", ")}.`;

/** The value the setting takes from the agent's input; throws the refusal otherwise. */
export function convertSettingValue(s: AppSetting, raw: unknown): Value {
  const shown = JSON.stringify(raw);
  switch (s.type) {
    case "boolean":
      if (raw === true || raw === "true") return true;
      if (raw === false || raw === "false") return false;
      throw new Error(`${s.key} attend un booléen (true/false), reçu ${shown}`);
    case "enum":
      if (typeof raw === "string" && s.values!.includes(raw)) return raw;
      throw new Error(`${s.key} attend une valeur parmi ${s.values!.join(" | ")}, reçu ${shown}`);
    case "number": {
      const n = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw) : NaN;
      if (!Number.isFinite(n)) throw new Error(`${s.key} attend un nombre, reçu ${shown}`);
      const min = s.min ?? -Infinity;
      const max = s.max ?? Infinity;
      if (n < min || n > max) throw new Error(`${s.key} attend un nombre entre ${min} et ${max}, reçu ${n}`);
      return Math.round(n);
    }
    case "string": {
      if (typeof raw !== "string") throw new Error(`${s.key} attend une chaîne, reçu ${shown}`);
      const max = s.maxLength ?? 8000;
      if (raw.length > max) throw new Error(`${s.key} attend au plus ${max} caractères, reçu ${raw.length}`);
      return raw;
    }
  }
}

function viewOf(s: AppSetting) {
  return {
    key: s.key,
    label: s.label,
    type: s.type,
    ...(s.type === "enum" ? { values: s.values } : {}),
    ...(s.type === "number" ? { min: s.min, max: s.max } : {}),
    value: s.read(),
    default: s.default,
    applies: s.applies,
    description: s.description,
  };
}

const json = (v: unknown) => JSON.stringify(v, null, 2);

export function readAppSettings(input: Record<string, unknown>): string {
  const key = input.key;
  if (key === undefined || key === null || key === "") return json({ settings: APP_SETTINGS_TABLE.map(viewOf) });
  if (typeof key !== "string") throw new Error("key doit être une chaîne");
  const s = appSetting(key);
  if (!s) throw new Error(unknownKeyMessage(key));
  return json(viewOf(s));
}

export async function updateAppSettings(input: Record<string, unknown>): Promise<string> {
  const key = input.key;
  if (typeof key !== "string" || !key.trim()) throw new Error(`key est requis. ${unknownKeyMessage(typeof key === "string" ? key : "")}`);
  const s = appSetting(key);
  if (!s) throw new Error(unknownKeyMessage(key));
  if (input.value === undefined || input.value === null) throw new Error(`value est requis pour ${key}`);
  const converted = convertSettingValue(s, input.value);
  const before = s.read();
  await s.write(converted);
  const value = s.read();
  return json({ key, label: s.label, before, value, applied: value === converted, applies: s.applies, persistence: s.persistence });
}

const side = (v: unknown): string => {
  const text = (typeof v === "string" ? v : JSON.stringify(v)).replace(/\s+/g, " ").trim();
  if (!text) return "(vide)";
  return text.length > 80 ? `${text.slice(0, 79)}…` : text;
};

/** The approval card's one line: "<label> — <key> : <before> → <after>". */
export function updateAppSettingsApprovalLine(input: Record<string, unknown>): string {
  const key = typeof input.key === "string" ? input.key : "";
  const s = appSetting(key);
  if (!s) return unknownKeyMessage(key || "(absente)");
  let before: unknown = "?";
  try {
    before = s.read();
  } catch {
    before = "?";
  }
  let after: unknown = input.value;
  try {
    after = convertSettingValue(s, input.value);
  } catch {
    after = input.value;
  }
  return `${s.label} — ${key} : ${side(before)} → ${side(after)}`;
}
