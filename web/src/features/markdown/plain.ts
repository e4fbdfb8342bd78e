// What the first view needs of the Markdown feature without its parser and sanitizer: reminder
// stripping, link checks, text coercion and the escaped form of text that cannot be formatted.
import type { OverBound } from "./bounds";
import { escapeHtml } from "./escape";
import { FOLD_CODE_LINES, MAX_UNFOLDED_CHARS } from "./limits";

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

const PLAIN_NOTES: Record<OverBound | "error", string> = {
  size: "Texte trop long pour la mise en forme : affiché tel quel.",
  nesting: "Imbrication trop profonde pour la mise en forme : texte affiché tel quel.",
  delimiters: "Texte trop chargé en marques de mise en forme : affiché tel quel.",
  table: "Tableau trop long pour la mise en forme : texte affiché tel quel.",
  error: "La mise en forme a échoué : texte affiché tel quel.",
};

/** The text escaped, with a short note, folded when long: what is shown when it cannot be formatted. */
export function plainTextHtml(text: string, reason: OverBound | "error"): string {
  const note = `<p class="md-plain-note">${escapeHtml(PLAIN_NOTES[reason])}</p>`;
  const pre = `<pre class="md-plain">${escapeHtml(text)}</pre>`;
  const lines = lineCount(text);
  return `<div class="md-plain-text">${note}${lines > FOLD_CODE_LINES || text.length > MAX_UNFOLDED_CHARS ? folded(`Texte de ${count(lines)} lignes — déplier`, pre) : pre}</div>`;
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
