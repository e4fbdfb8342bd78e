// What the first view needs of the Markdown feature without its parser and sanitizer: reminder
// stripping, link checks, text coercion and the escaped form of text that cannot be formatted.
import type { OverBound } from "./bounds";
import { escapeHtml } from "./escape";
import { FOLD_CODE_LINES, MAX_PLAIN_CHARS, MAX_UNFOLDED_CHARS, PLAIN_SLICE_CHARS, PLAIN_SLICE_LINES } from "./limits";

const TAG = String.raw`(sys|system-reminder)(?=[\s/>])`;
const WHOLE_ELEMENT = new RegExp(String.raw`^\s*<${TAG}[^>]*>(?:(?!<\/\1\s*>)[\s\S])*<\/\1\s*>\s*$`, "i");
const LEADING_ELEMENT = new RegExp(String.raw`^\s*<${TAG}[^>]*>((?:(?!<\/\1\s*>)[\s\S])*)<\/\1\s*>`, "i");
const LEADING_LONE_TAG = new RegExp(String.raw`^\s*<\/?${TAG}[^>]*>`, "i");
const ANY_TAG = new RegExp(String.raw`<(\/?${TAG}[^>]*)>`, "gi");

/** Application notes never show: a leading one gives its text, any other shows as plain text. */
export function stripReminders(text: string): string {
  if (WHOLE_ELEMENT.test(text)) return "";
  let rest = text;
  for (let m = LEADING_ELEMENT.exec(rest); m; m = LEADING_ELEMENT.exec(rest)) rest = m[2]! + rest.slice(m[0].length);
  for (let m = LEADING_LONE_TAG.exec(rest); m; m = LEADING_LONE_TAG.exec(rest)) rest = rest.slice(m[0].length);
  return rest.replace(ANY_TAG, "&lt;$1&gt;");
}

const SAFE_SCHEME = /^(https?|mailto|file):/i;
// A scheme as the browser reads one: a letter, then letters, digits, "+", "-" or "." up to a colon.
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
// Blanks and controls the browser drops before it reads the scheme ("java\tscript:" is javascript:).
const URL_IGNORED = /[\u0000-\u0020]/g;

/** The target itself when it is relative or has an allowed scheme, else "#". A colon that does not
 * end a scheme ("foo):", "a/b:c") keeps the target relative. */
export function safeHref(href: string): string {
  const target = href.trim();
  const scheme = SCHEME.exec(target.replace(URL_IGNORED, ""));
  return !scheme || SAFE_SCHEME.test(scheme[0]) ? target : "#";
}

export const folded = (summary: string, inner: string): string =>
  `<details class="md-folded"><summary>${escapeHtml(summary)}</summary>${inner}</details>`;
export function lineCount(text: string): number {
  let lines = 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lines++;
  return lines;
}
export const count = (n: number): string => n.toLocaleString("fr-FR");

/** Why a text shows as it is instead of formatted. */
export type PlainReason = OverBound | "error" | "elements" | "deadline" | "worker" | "pending";

const PLAIN_NOTES: Record<PlainReason, string> = {
  size: "Texte trop long pour la mise en forme : affiché tel quel.",
  nesting: "Imbrication trop profonde pour la mise en forme : texte affiché tel quel.",
  delimiters: "Texte trop chargé en marques de mise en forme : affiché tel quel.",
  table: "Tableau trop long pour la mise en forme : texte affiché tel quel.",
  error: "La mise en forme a échoué : texte affiché tel quel.",
  elements: "Trop d'éléments pour la mise en forme : la suite est affichée telle quelle.",
  deadline: "Mise en forme trop longue, arrêtée : texte affiché tel quel.",
  worker: "Mise en forme désactivée (rendu en arrière-plan indisponible) : texte affiché tel quel.",
  pending: "Mise en forme en cours : texte affiché tel quel en attendant.",
};

/** Where to cut a text at most `limit` characters and `lines` lines long: after a line break near
 * the limit, never inside a character. */
function cutAt(text: string, from: number, limit: number, lines = PLAIN_SLICE_LINES): number {
  let lineEnd = from - 1;
  for (let n = 0; n < lines && lineEnd < from + limit; n++) {
    lineEnd = text.indexOf("\n", lineEnd + 1);
    if (lineEnd < 0) break;
  }
  if (lineEnd >= 0 && lineEnd < from + limit && lineEnd + 1 < text.length) return lineEnd + 1;
  const end = from + limit;
  if (end >= text.length) return text.length;
  const newline = text.lastIndexOf("\n", end - 1);
  if (newline >= from + limit / 2) return newline + 1;
  const code = text.charCodeAt(end - 1);
  return code >= 0xd800 && code <= 0xdbff ? end - 1 : end;
}

/**
 * Escaped text in slices, each in `wrap`: the head open, each further slice in its own closed fold inside
 * the one before, so the page lays out a slice only when it is asked for. What is past the hard cap
 * is left out (its length is returned so the caller can say so).
 */
export function slicedText(text: string, wrap: (escaped: string) => string): { html: string; shown: number } {
  const shown = text.slice(0, cutAt(text, 0, MAX_PLAIN_CHARS, Infinity));
  const bounds: number[] = [0, cutAt(shown, 0, MAX_UNFOLDED_CHARS)];
  while (bounds.at(-1)! < shown.length) bounds.push(cutAt(shown, bounds.at(-1)!, PLAIN_SLICE_CHARS));
  let rest = "";
  for (let i = bounds.length - 2; i >= 1; i--)
    rest = `<details class="md-more"><summary>afficher la suite</summary>${wrap(escapeHtml(shown.slice(bounds[i], bounds[i + 1])))}${rest}</details>`;
  return { html: wrap(escapeHtml(shown.slice(0, bounds[1]))) + rest, shown: shown.length };
}

const plainPre = (escaped: string) => `<pre class="md-plain">${escaped}</pre>`;

function slices(text: string): string {
  const { html, shown } = slicedText(text, plainPre);
  const cap =
    shown < text.length
      ? `<p class="md-plain-note">${escapeHtml(`Texte coupé : seuls les ${count(shown)} premiers caractères sur ${count(text.length)} sont affichés.`)}</p>`
      : "";
  return html + cap;
}

/** The text escaped, with a short note, folded when long (or when asked): what is shown when it cannot be formatted. */
export function plainTextHtml(text: string, reason: PlainReason, options: { fold?: boolean } = {}): string {
  const note = `<p class="md-plain-note">${escapeHtml(PLAIN_NOTES[reason])}</p>`;
  const lines = lineCount(text);
  const long = lines > FOLD_CODE_LINES || text.length > MAX_UNFOLDED_CHARS;
  const body = long || options.fold ? folded(`Texte de ${count(lines)} lignes — déplier`, slices(text)) : `<pre class="md-plain">${escapeHtml(text)}</pre>`;
  return `<div class="md-plain-text">${note}${body}</div>`;
}

/** Any stored or streamed content as text: a number or a record must not reach string methods. */
export function markdownText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  if (typeof value === "object") {
    try {
      return JSON.stringify(value) ?? "";
    } catch {
      return "";
    }
  }
  return String(value);
}
