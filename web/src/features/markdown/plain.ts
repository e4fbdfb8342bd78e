// What the first view needs of the Markdown feature without its parser and sanitizer: reminder
// stripping, link checks, text coercion and the escaped form of text that cannot be formatted.
import type { OverBound } from "./bounds";
import { escapeHtml } from "./escape";
import { FOLD_CODE_LINES, MAX_PLAIN_CHARS, MAX_UNFOLDED_CHARS, PLAIN_SLICE_CHARS } from "./limits";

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

const SAFE_LINK = /^(#|\/|\.\/|\.\.\/)|^(https?|mailto|file):/i;

export function safeHref(href: string): string {
  const target = href.trim();
  return SAFE_LINK.test(target) || !target.includes(":") ? target : "#";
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
export type PlainReason = OverBound | "error" | "elements" | "deadline";

const PLAIN_NOTES: Record<PlainReason, string> = {
  size: "Texte trop long pour la mise en forme : affiché tel quel.",
  nesting: "Imbrication trop profonde pour la mise en forme : texte affiché tel quel.",
  delimiters: "Texte trop chargé en marques de mise en forme : affiché tel quel.",
  table: "Tableau trop long pour la mise en forme : texte affiché tel quel.",
  error: "La mise en forme a échoué : texte affiché tel quel.",
  elements: "Trop d'éléments pour la mise en forme : la suite est affichée telle quelle.",
  deadline: "Mise en forme trop longue, arrêtée : texte affiché tel quel.",
};

/** Where to cut a text at most `limit` long: after a line break near the limit, never inside a character. */
function cutAt(text: string, from: number, limit: number): number {
  const end = from + limit;
  if (end >= text.length) return text.length;
  const newline = text.lastIndexOf("\n", end - 1);
  if (newline >= from + limit / 2) return newline + 1;
  const code = text.charCodeAt(end - 1);
  return code >= 0xd800 && code <= 0xdbff ? end - 1 : end;
}

// Only the head is laid out when the fold opens; each further slice sits in its own closed fold
// inside the one before, so the page lays out a slice only when it is asked for.
function slices(text: string): string {
  const shown = text.slice(0, cutAt(text, 0, MAX_PLAIN_CHARS));
  const bounds: number[] = [0, cutAt(shown, 0, MAX_UNFOLDED_CHARS)];
  while (bounds.at(-1)! < shown.length) bounds.push(cutAt(shown, bounds.at(-1)!, PLAIN_SLICE_CHARS));
  let more = "";
  for (let i = bounds.length - 2; i >= 1; i--)
    more = `<details class="md-more"><summary>afficher la suite</summary><pre class="md-plain">${escapeHtml(shown.slice(bounds[i], bounds[i + 1]))}</pre>${more}</details>`;
  const cap =
    shown.length < text.length
      ? `<p class="md-plain-note">${escapeHtml(`Texte coupé : seuls les ${count(shown.length)} premiers caractères sur ${count(text.length)} sont affichés.`)}</p>`
      : "";
  return `<pre class="md-plain">${escapeHtml(shown.slice(0, bounds[1]))}</pre>${more}${cap}`;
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
