// Every error the user sees: a stable code, a short French text, one report per burst.
import { recordPageParkEvent, reportErrorCheckpoint } from "$lib/diagnostics";
import { setDocsFailureReporter } from "$features/project-context";
import { readKey } from "./storage";

const isWindows = (): boolean => {
  try {
    return /Windows/.test(globalThis.navigator?.userAgent ?? "");
  } catch {
    return false;
  }
};

/** The maker web application named in the sign-up text; a setting so it can move. */
export const SIGNUP_URL_KEY = "zentrova.makerWebAppUrl";
/** Fixed in the build; test builds aim it at the stand-in. */
export const DEFAULT_SIGNUP_URL = ((import.meta.env?.VITE_ZENTROVA_WEB_APP_BASE as string | undefined) ?? "https://app.kelvra.com").replace(/\/+$/, "");

function signupText(): string {
  const url = readKey(SIGNUP_URL_KEY)?.trim() || DEFAULT_SIGNUP_URL;
  return `Clé API invalide ou expirée. Crée un compte sur ${url} pour obtenir une clé valide, puis réessaie.`;
}

type TextRow = string | { windows: string; other: string } | (() => string);

const TEXTS: Record<string, TextRow> = {
  mic_denied: {
    windows: "Micro non autorisé. Active l'accès dans Paramètres → Confidentialité et sécurité → Microphone.",
    other: "Micro non autorisé. Active l'accès dans Réglages système → Confidentialité → Micro.",
  },
  mic_api_key_missing: "Connecte-toi à ton compte K.Elvra pour utiliser la dictée.",
  mic_no_audio: {
    windows:
      "Aucun son capté — micro occupé, muet ou indisponible. Vérifie l'accès dans Paramètres → Confidentialité et sécurité → Microphone.",
    other: "Aucun son capté — micro occupé, muet ou indisponible. Vérifie l'accès dans Réglages système → Confidentialité → Micro.",
  },
  voxtral_capture_short:
    "Le micro s’est arrêté avant ton relâchement : la fin de la dictée peut manquer. Réessaye ; si ça se reproduit, signale le bug.",
  mic_windows_audio_unavailable:
    "Windows ne reçoit aucun son du micro, même après la récupération automatique. Vérifie la touche de coupure du micro ; si elle est désactivée, enregistre ton travail, redémarre Windows, puis réessaie la dictée.",
  mic_process_audio_unavailable:
    "Le micro ne rend plus aucun son alors qu’il captait plus tôt. Vérifie qu’il n’est pas coupé ou à zéro ; sinon quitte et relance Zentrova.",
  voxtral_ws_error: "Connexion au service de dictée perdue.",
  voxtral_ws_connect_failed: "Service de dictée injoignable. Vérifie ta connexion et réessaie.",
  voxtral_realtime_error: "Le service de dictée a renvoyé une erreur. Réessaye.",
  voxtral_audio_too_short: "Service de dictée saturé et audio trop court pour le mode différé. Parle un peu plus longtemps.",
  voxtral_rate_limited: "Quota de dictée dépassé. Patiente quelques instants.",
  voxtral_max_duration: "Durée maximale de dictée atteinte.",
  voxtral_audio_quota_weekly: "Quota de dictée de la semaine épuisé.",
  voxtral_limit_reached: "Limite de dictée atteinte.",
  voxtral_all_providers_failed: "Tous les services de dictée sont indisponibles.",
  voxtral_mistral_unknown: "Erreur inattendue du service de dictée.",
  voxtral_empty_transcription:
    "Aucun texte transcrit alors que ta dictée contenait bien de la parole. Réessaye ; si ça se reproduit, signale le bug.",
  voxtral_apply_discarded:
    "Le texte corrigé de ta dictée n'a pas été inséré : la zone de saisie avait changé. Le texte brut déjà écrit est conservé.",
  voxtral_unknown: "Erreur de dictée.",
  stt_local_engine_missing: "Moteur de dictée locale indisponible dans cette version.",
  stt_local_install_network:
    "Téléchargement du modèle interrompu : serveur injoignable ou connexion coupée. Vérifie ta connexion et réessaie.",
  stt_local_install_http: "Le serveur du modèle a refusé le téléchargement. Réessaie plus tard.",
  stt_local_install_disk: "Écriture du modèle impossible : espace disque insuffisant ou dossier inaccessible.",
  stt_local_install_failed: "Échec du téléchargement du modèle de dictée local. Réessaie ; si ça se reproduit, signale le bug.",
  chat_stream_error: "Réponse interrompue. Réessaye.",
  chat_provider_internal_error:
    "Erreur interne chez le fournisseur du modèle. Ses serveurs sont temporairement indisponibles — réessaie plus tard ou choisis un autre modèle.",
  chat_upstream_unavailable:
    "Liaison coupée en amont du modèle (panne d'infrastructure du fournisseur). Les essais automatiques n'ont rien donné — retente dans un instant, ou choisis un autre modèle.",
  chat_sse_timeout:
    "Aucune réponse du serveur dans le délai imparti (timeout). Réessaie ; si ça persiste, choisis un autre modèle ou raccourcis ta conversation.",
  chat_model_loop:
    "Le modèle s'est mis à répéter le même passage en boucle : génération arrêtée. Relance ta demande, ou choisis un autre modèle si ça se reproduit.",
  chat_internal_abort: "Réponse interrompue par un arrêt interne inattendu. Réessaie ; si ça se reproduit, signale le bug.",
  chat_context_exceeded:
    "Ton message dépasse la fenêtre de contexte du modèle. Raccourcis-le ou démarre une nouvelle conversation, puis réessaie.",
  chat_codex_conn_closed: "Connexion à OpenAI interrompue avant la fin de la réponse — réessaye.",
  chat_codex_token_revoked:
    "Session Codex serveur invalide (révoquée ou invalidée côté serveur, pas la tienne). Choisis un modèle non-Codex dans le sélecteur — la session doit être réimportée côté serveur.",
  chat_auth_signup_required: signupText,
  chat_french_only_blocked:
    "Ce modèle n'est pas disponible en mode 100 % souverain (tes données ne sortent pas de l'UE). Choisis un modèle Mistral, ou désactive l'option dans les réglages de confidentialité.",
  chat_zdr_blocked:
    "Ce modèle n'est pas disponible en mode ZDR (zéro conservation chez le prestataire). Choisis un modèle ZDR, ou désactive l'option dans les réglages de confidentialité.",
  chat_rate_limited: "Rate limit atteint : trop de requêtes en peu de temps. Patiente quelques instants, puis réessaie.",
  chat_transport_unreachable:
    "Impossible de joindre le serveur : la requête n'a pas pu aboutir. Vérifie ta connexion internet et réessaie.",
  chat_http_error: "Le serveur a renvoyé une erreur pendant la requête.",
  chat_no_body: "Réponse vide du serveur.",
  chat_agentic_max_rounds: "Boucle d'outils interrompue (trop d'itérations).",
  conv_not_found: "Conversation introuvable.",
  export_failed: "Export échoué.",
  image_fallback: "Image non envoyée : modèle sans vision.",
  kelvra_login_failed: "Connexion impossible : le serveur K.Elvra n'a pas répondu. Vérifie ta connexion internet et réessaie.",
  global_shortcut_rebind_failed:
    "Impossible d'appliquer ce raccourci global — combinaison invalide ou déjà utilisée par une autre application. Le raccourci précédent reste actif.",
  unknown: "Une erreur est survenue.",
};

export const USER_ERROR_CODES: readonly string[] = Object.keys(TEXTS);

/** The table as texts for this system (the user-agent decides the two-system rows). */
export function userErrorTexts(): Record<string, string> {
  return Object.fromEntries(USER_ERROR_CODES.map((c) => [c, userErrorText(c)]));
}

export const dictationErrorCodes: Readonly<Record<string, string>> = {
  capture_short: "voxtral_capture_short",
  audio_too_short: "voxtral_audio_too_short",
  all_providers_failed: "voxtral_all_providers_failed",
  empty_transcription: "voxtral_empty_transcription",
  mistral_realtime_error: "voxtral_realtime_error",
  mistral_unknown: "voxtral_mistral_unknown",
  rate_limited: "voxtral_rate_limited",
};

const NEVER_RAW = new Set(["chat_codex_token_revoked", "mic_api_key_missing"]);
export const SHOW_ERROR_CODES_KEY = "zentrova.showErrorCodes";

export function userErrorText(code: string): string {
  const row = Object.hasOwn(TEXTS, code) ? TEXTS[code] : TEXTS.unknown;
  if (typeof row === "string") return row;
  if (typeof row === "function") return row();
  return isWindows() ? row!.windows : row!.other;
}

const CHAT_RULES: ReadonlyArray<[RegExp, string]> = [
  [/sans body|no body/i, "chat_no_body"],
  [
    /exceeds? the (model'?s )?(maximum )?context (window|length)|maximum context length|context[_ ]length[_ ]exceeded|prompt is too long|input is too long|too many tokens/i,
    "chat_context_exceeded",
  ],
  [
    /token_revoked|token_invalidated|invalidated oauth token|authentication token has been invalidated|Codex 401/i,
    "chat_codex_token_revoked",
  ],
  [/incomplete chunked read|peer closed connection|IncompleteRead|ChunkedEncodingError/i, "chat_codex_conn_closed"],
  [/Timeout SSE|aucun chunk reçu|Stream silencieux/i, "chat_sse_timeout"],
  [/^Boucle de génération/, "chat_model_loop"],
  [/Abort (?:SSE|agentic) non utilisateur|unknown_internal/i, "chat_internal_abort"],
  [
    /our servers? (?:are|is) (?:currently )?(?:overloaded|unavailable)|(?:provider|model service).*(?:internal (?:server )?error|overloaded|temporarily unavailable)|internal (?:server )?error.*(?:provider|model service)/i,
    "chat_provider_internal_error",
  ],
  [/french_only_blocked|100 ?% souverain/i, "chat_french_only_blocked"],
  [/zdr_blocked|mode ZDR/i, "chat_zdr_blocked"],
  [/Cl[eé] API invalide ou expir[eé]e|Cr[eé]er un compte/i, "chat_auth_signup_required"],
  [
    /impossible de contacter le serveur|Failed to fetch|Load failed|NetworkError|Network request failed|network error|error sending request|tcp connect|dns error|ERR_(?:NAME_NOT_RESOLVED|CONNECTION_|INTERNET_DISCONNECTED|TIMED_OUT|PROXY)/i,
    "chat_transport_unreachable",
  ],
  [/Rate limit atteint|HTTP 429|status(?: code)? 429|\b429\b/i, "chat_rate_limited"],
  [
    /upstream connect error|disconnect\/reset before headers|exceeded request buffer limit|retrying upstream|(?:Codex|HTTP|Erreur HTTP|status(?: code)?) ?5(?!0[015]\b)\d\d\b|Erreur serveur \(50[23]\)|bad gateway|service unavailable|gateway time-?out/i,
    "chat_upstream_unavailable",
  ],
  [/HTTP \d|status \d|status code/i, "chat_http_error"],
  [/Boucle agentic interrompue/i, "chat_agentic_max_rounds"],
];

export function classifyUserError(scope: string, message: string, code?: string | null): string {
  if (code) {
    if (Object.hasOwn(dictationErrorCodes, code)) return dictationErrorCodes[code]!;
    if (Object.hasOwn(TEXTS, code)) return code;
  }
  if (/not allowed by the user agent|denied permission|NotAllowedError|Permission dismissed/i.test(message)) return "mic_denied";
  if (scope === "voxtral") {
    if (/WebSocket.*(error|closed)|wss?:\/\/.+ failed/i.test(message)) return "voxtral_ws_error";
    if (/api ?key|clé api/i.test(message)) return "mic_api_key_missing";
    return "voxtral_unknown";
  }
  if (scope === "chat.sse" || scope === "chat.agentic") {
    for (const [re, c] of CHAT_RULES) if (re.test(message)) return c;
    return "chat_stream_error";
  }
  return "unknown";
}

const HTML_MARKER = /<\s*(?:html|head|style|body|!doctype)\b/i;

function decodeEntities(text: string): string {
  return text
    .replace(/&amp;/g, "&")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&nbsp;/g, " ")
    .replace(/&#0?39;/g, "'");
}

function elementText(html: string, tag: string): string {
  const m = new RegExp(`<${tag}\\b[^>]*>([\\s\\S]*?)<\\/${tag}\\s*>`, "i").exec(html);
  if (!m) return "";
  return decodeEntities(m[1]!.replace(/<[^>]*>/g, "")).replace(/\s+/g, " ").trim();
}

export function summarizeErrorPage(text: string): string {
  const marker = HTML_MARKER.exec(text);
  if (!marker) return text;
  const prefix = text.slice(0, marker.index).replace(/[\s:<-]+$/, "");
  const title = elementText(text, "title") || elementText(text, "h1");
  const closeRe = /<\/html\s*>/gi;
  let lastClose = -1;
  for (let m = closeRe.exec(text); m; m = closeRe.exec(text)) lastClose = m.index + m[0].length;
  const tail = (lastClose >= 0 ? text.slice(lastClose) : text.slice(text.lastIndexOf(">") + 1)).trim();
  let head: string;
  if (prefix && title) head = `${prefix} — ${title}`;
  else if (prefix) head = `${prefix} — le fournisseur a renvoyé une page d'erreur (pas de réponse exploitable).`;
  else if (title) head = title;
  else head = "Le fournisseur a renvoyé une page d'erreur (pas de réponse exploitable).";
  return tail ? `${head}\n\n${tail}` : head;
}

function codesShownSetting(): boolean {
  return readKey(SHOW_ERROR_CODES_KEY) === "1";
}

export function composeUserErrorMessage(
  scope: string,
  code: string,
  override: string | null | undefined,
  showCodes: boolean,
  rawSummary: string | null | undefined,
): string {
  const base = userErrorText(code);
  const raw = rawSummary || null;
  const providerDetail =
    code === "chat_provider_internal_error" && showCodes && raw ? `${base}\n\nMessage brut du fournisseur : ${raw}` : null;
  const rawAllowed =
    showCodes &&
    raw != null &&
    !NEVER_RAW.has(code) &&
    !(code === "chat_upstream_unavailable" && /(?:Codex|HTTP|status(?: code)?)\s*\d{3}\s*:\s*\{/.test(raw.trim()));
  const chosen = override || providerDetail || (rawAllowed ? raw : null) || base;
  const prefix = scope === "voxtral" ? "Dictée : " : "";
  return showCodes ? `${prefix}${chosen} (${code})` : `${prefix}${chosen}`;
}

export interface UserErrorOptions {
  code?: string | null;
  userMessage?: string | null;
  showTechnicalCode?: boolean;
}

export interface UserErrorReport {
  userMessage: string | null;
  code: string;
  suppressed: boolean;
}

export type PageErrorReporter = (checkpoint: string, message: string, stack: string | null) => void;

/** Hands a page error to the error reporter, which sends it only with the user's consent. */
export function reportPageError(checkpoint: string, message: string, stack: string | null, errorType: "js_error" | "console_error" = "js_error"): void {
  reportErrorCheckpoint(checkpoint, message, stack, errorType);
}

const REPEAT_WINDOW_MS = 5000;
const lastReported = new Map<string, number>();

export function resetUserErrorsForTests(): void {
  lastReported.clear();
}

function extract(error: unknown): { message: string; stack: string | null } {
  if (error instanceof Error) return { message: error.message, stack: error.stack ?? null };
  if (typeof error === "string") return { message: error, stack: null };
  try {
    const json = JSON.stringify(error);
    return { message: json === undefined ? String(error) : json, stack: null };
  } catch {
    try {
      return { message: String(error), stack: null };
    } catch {
      return { message: "", stack: null };
    }
  }
}

export function describeUserError(scope: string, message: string, code?: string | null): { userMessage: string; code: string } {
  const c = classifyUserError(scope, message, code);
  return { userMessage: composeUserErrorMessage(scope, c, null, codesShownSetting(), summarizeErrorPage(message)), code: c };
}

export function reportUserFacingError(scope: string, error: unknown, options: UserErrorOptions = {}): UserErrorReport {
  try {
    const { message, stack } = extract(error);
    const code = classifyUserError(scope, message, options.code);
    const key = `${scope}:${code}`;
    const now = Date.now();
    const last = lastReported.get(key);
    if (last !== undefined && now - last < REPEAT_WINDOW_MS) return { userMessage: null, code, suppressed: true };
    lastReported.set(key, now);
    try {
      reportPageError(`${scope}.${code}`, message, stack);
    } catch {
      /* the pipeline never blocks the user text */
    }
    recordPageParkEvent("error", { scope, code, message });
    const show = options.showTechnicalCode ?? codesShownSetting();
    return {
      userMessage: composeUserErrorMessage(scope, code, options.userMessage, show, summarizeErrorPage(message)),
      code,
      suppressed: false,
    };
  } catch {
    return { userMessage: userErrorText("unknown"), code: "unknown", suppressed: false };
  }
}

// An unreadable documentation folder is one of the errors the user sees.
setDocsFailureReporter((failure, userMessage) => reportUserFacingError("app", failure, { code: "unknown", userMessage }).userMessage);
