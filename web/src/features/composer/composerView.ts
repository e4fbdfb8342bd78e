// What the composer shows, as plain functions of its text and state: the field's language, bash
// mode's typography, the mirror's segments, the queued rows, the width handles and the button.
import type { DictationFallback, MicState } from "$lib/dictation";
import { detectPlatform } from "$lib/keybindings";
import type { SlashRange } from "$features/slash-commands";

export const FIELD_MIN_PX = 30;
export const FIELD_MAX_PX = 140;

type Sized = { scrollHeight: number; offsetHeight?: number; clientHeight?: number };

/** The field's border-box height for its text: its scroll height plus its borders, up to the
 * maximum, so that the field only becomes scrollable once the text no longer fits there. */
export function fittedFieldHeight(field: Sized): number {
  const borders = Math.max(0, (field.offsetHeight ?? 0) - (field.clientHeight ?? 0));
  return Math.min(FIELD_MAX_PX, field.scrollHeight + borders);
}

/** Grows or shrinks the field to its text: back to the minimum first, so that it can shrink. */
export function fitField(el: Sized & { style: { height: string } }): void {
  el.style.height = `${FIELD_MIN_PX}px`;
  el.style.height = `${fittedFieldHeight(el)}px`;
}

// ---- language of the field ----

const MARKERS: Record<"fr" | "en" | "es", ReadonlySet<string>> = {
  fr: new Set("avec bonjour cette dans des du elle est et francais je les message mots nous pour que qui sur une vous voudrais".split(" ")),
  en: new Set(
    "also and are english for friendly from have in is language message need should software that the this to users with without words would write".split(" "),
  ),
  es: new Set("con como esta este escribir espanol idioma las los mensaje necesita palabras para por que quiero sin tambien una usuario".split(" ")),
};

/** The language the text is written in, when its words say so clearly; null otherwise. */
export function detectInputLanguage(text: string): "fr" | "en" | "es" | null {
  const words = text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .match(/[a-z]+/g);
  if (!words || words.length < 4) return null;
  const present = new Set(words);
  let best: "fr" | "en" | "es" | null = null;
  let bestScore = 0;
  let total = 0;
  for (const lang of Object.keys(MARKERS) as Array<"fr" | "en" | "es">) {
    let score = 0;
    for (const w of MARKERS[lang]) if (present.has(w)) score++;
    total += score;
    if (score > bestScore) [best, bestScore] = [lang, score];
  }
  return best && bestScore >= 3 && bestScore >= 0.7 * total ? best : null;
}

// ---- bash mode ----

export const isBashMode = (text: string): boolean => text.trimStart().startsWith("!");

const TYPOGRAPHY: ReadonlyArray<[RegExp, string]> = [
  [/[\u2014\u2013]/g, "--"],
  [/[\u201c\u201d\u201e\u201f\u00ab\u00bb]/g, '"'],
  [/[\u2018\u2019\u201a\u201b]/g, "'"],
  [/\u2026/g, "..."],
];

/** Straightens the typographic characters of a shell command, keeping the caret on the same character. */
export function straightenBashText(text: string, caret: number): { text: string; caret: number } {
  const fix = (s: string) => TYPOGRAPHY.reduce((acc, [re, to]) => acc.replace(re, to), s);
  const before = fix(text.slice(0, caret));
  return { text: before + fix(text.slice(caret)), caret: before.length };
}

// ---- mirror ----

export interface MirrorSegment {
  text: string;
  kind: "plain" | "command" | "reworked" | "pending";
}

type Range = { start: number; end: number };

/**
 * The mirror's segments: command words as tokens, dictated ranges "reworked", the provisional
 * range "pending" (only without dictated ranges). Command words win over dictation.
 */
export function mirrorSegments(text: string, commands: readonly SlashRange[], dictated: readonly Range[], provisional: Range | null): MirrorSegment[] | null {
  const marks: Array<Range & { kind: MirrorSegment["kind"] }> = commands.map((c) => ({ start: c.start, end: c.end, kind: "command" }));
  const overlapsCommand = (r: Range) => commands.some((c) => r.start < c.end && c.start < r.end);
  const dictation = dictated.length ? dictated.map((r) => ({ ...r, kind: "reworked" as const })) : provisional ? [{ ...provisional, kind: "pending" as const }] : [];
  for (const r of dictation) if (r.end > r.start && !overlapsCommand(r)) marks.push(r);
  if (!marks.length) return null;
  marks.sort((a, b) => a.start - b.start);
  const out: MirrorSegment[] = [];
  let at = 0;
  for (const m of marks) {
    const start = Math.max(at, Math.min(m.start, text.length));
    const end = Math.min(m.end, text.length);
    if (start > at) out.push({ text: text.slice(at, start), kind: "plain" });
    if (end > start) out.push({ text: text.slice(start, end), kind: m.kind });
    at = Math.max(at, end);
  }
  if (at < text.length) out.push({ text: text.slice(at), kind: "plain" });
  return out;
}

// ---- queued sends ----

/** A queued row's text: blanks collapsed, at most 80 characters. */
export function queuedRowText(item: { text: string; images: readonly unknown[] }): string {
  const text = item.text.replace(/\s+/g, " ").trim();
  if (!text) return "(images uniquement)";
  return text.length > 80 ? `${text.slice(0, 79)}…` : text;
}

// ---- placeholder and platform ----

/** macOS forms only on macOS itself: WebKitGTK and Chromium for Linux also say "AppleWebKit". */
export const isMacPlatform = (): boolean => detectPlatform() === "mac";

export const composerPlaceholder = (busy: boolean, shortcut: string): string =>
  `${busy ? "Préparez votre prochain message" : "Interrogez Zentrova"}${shortcut ? ` · ${shortcut}` : ""}`;

// ---- chat width handles ----

/** The chat column width while a handle is dragged by dx from the start width. */
export function dragChatWidth(side: "left" | "right", start: number, dx: number, limits: { min: number; max: number; windowWidth: number; edgeInset: number }): number {
  const raw = side === "right" ? start + 2 * dx : start - 2 * dx;
  const max = Math.min(limits.max, limits.windowWidth - 2 * limits.edgeInset);
  return Math.max(limits.min, Math.min(max, Math.round(raw)));
}

// ---- action button ----

/** The `--mic-level` of the dictation badge: sqrt(level − 0.005) × 4, capped at 1. */
export function micLevelVar(level: number): string {
  const v = Math.min(1, Math.sqrt(Math.max(0, level - 0.005)) * 4);
  return v.toFixed(3);
}

export type { MicState } from "$lib/dictation";

export interface ActionInput {
  busy: boolean;
  dictating: boolean;
  micState: MicState;
  armingShown: boolean;
  hasContent: boolean;
}

export type ActionButton = "stop" | "listening" | "recovering" | "preparing" | "finalizing" | "send" | "mic";

/** The one round button's form, first matching case. */
export function actionButtonOf(s: ActionInput): ActionButton {
  if (s.busy) return "stop";
  if (s.dictating) return "listening";
  if (s.micState === "recovering") return "recovering";
  if ((s.micState === "arming" || s.micState === "warming") && s.armingShown) return "preparing";
  if (s.micState === "transcribing") return "finalizing";
  return s.hasContent ? "send" : "mic";
}

const BUTTON_TEXTS: Record<Exclude<ActionButton, "listening">, { title: string; label: string }> = {
  stop: { title: "Stop", label: "Stop" },
  send: { title: "Envoyer", label: "Envoyer" },
  mic: { title: "Dicter", label: "Démarrer la dictée" },
  preparing: { title: "Préparation du micro…", label: "Préparation du micro…" },
  finalizing: { title: "Transcription en cours…", label: "Transcription en cours…" },
  recovering: { title: "Connexion micro interrompue — récupération…", label: "Connexion micro interrompue — récupération…" },
};

/** The button's tooltip and accessible name; while listening they name the fallback lane in use. */
export function actionButtonTexts(button: ActionButton, fallback: DictationFallback | null): { title: string; label: string } {
  if (button !== "listening") return BUTTON_TEXTS[button];
  if (fallback === "mistral_batch") return { title: "Mode batch — Voxtral + Gladia indisponibles, transcription à l'arrêt", label: "Arrêter la dictée (mode batch)" };
  if (fallback === "gladia") return { title: "Voxtral indisponible — Gladia streaming (léger délai)", label: "Voxtral indisponible — Gladia streaming (léger délai)" };
  return { title: "Arrêter la dictée", label: "Arrêter la dictée" };
}
