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

/** What of a text is shown (up to the hard cap) and where its open head ends. */
function shownPart(text: string): { shown: string; head: number } {
  const shown = text.slice(0, cutAt(text, 0, MAX_PLAIN_CHARS, Infinity));
  return { shown, head: cutAt(shown, 0, MAX_UNFOLDED_CHARS) };
}

/**
 * Escaped text in slices, each in `wrap`: the head open, each further slice in its own closed fold inside
 * the one before, so the page lays out a slice only when it is asked for. What is past the hard cap
 * is left out (its length is returned so the caller can say so).
 */
export function slicedText(text: string, wrap: (escaped: string) => string): { html: string; shown: number } {
  const { shown, head } = shownPart(text);
  const bounds: number[] = [0, head];
  while (bounds.at(-1)! < shown.length) bounds.push(cutAt(shown, bounds.at(-1)!, PLAIN_SLICE_CHARS));
  let rest = "";
  for (let i = bounds.length - 2; i >= 1; i--)
    rest = `<details class="md-more"><summary>afficher la suite</summary>${wrap(escapeHtml(shown.slice(bounds[i], bounds[i + 1])))}${rest}</details>`;
  return { html: wrap(escapeHtml(shown.slice(0, bounds[1]))) + rest, shown: shown.length };
}

const plainPre = (escaped: string) => `<pre class="md-plain">${escaped}</pre>`;

// Text shown as it is lays out its head only: what follows waits here, by text (or by stream while
// it grows), until its « afficher la suite » opens, and is then drawn as text, never parsed as HTML.
const KEPT_TEXTS = 256;
const KEPT_CHARS = 128 * 1024 * 1024;
const later = new Map<string, { text: string; live: boolean }>();
const keyOfText = new Map<string, string>();
let keptChars = 0;
let nextKey = 1;
let watching = false;

function keep(text: string, stream?: string): string {
  const key = stream ?? keyOfText.get(text) ?? `t${nextKey++}`;
  const old = later.get(key);
  if (old) {
    keptChars -= old.text.length;
    later.delete(key);
  }
  later.set(key, { text, live: stream !== undefined });
  if (!stream) keyOfText.set(text, key);
  keptChars += text.length;
  for (const [oldKey, entry] of later) {
    if (later.size <= 1 || (later.size <= KEPT_TEXTS && keptChars <= KEPT_CHARS)) break;
    later.delete(oldKey);
    if (!entry.live) keyOfText.delete(entry.text);
    keptChars -= entry.text.length;
  }
  return key;
}

function watchFolds(): void {
  if (watching || typeof document === "undefined") return;
  watching = true;
  // Toggles do not bubble: the document sees them on their way down.
  document.addEventListener("toggle", (event) => {
    const fold = event.target;
    if (fold instanceof HTMLDetailsElement && fold.open && fold.dataset.zvSlices) showLaterSlice(fold);
  }, true);
}

/** The closed fold of what follows `from` in a text kept by `key`; none past its end unless it still grows. */
function foldFrom(key: string, from: number): string {
  const entry = later.get(key)!;
  if (from >= entry.text.length && !entry.live) return "";
  watchFolds();
  return `<details class="md-more" data-zv-slices="${escapeHtml(key)}" data-zv-from="${from}"><summary>afficher la suite</summary></details>`;
}

/** Draws the slice a fold of `foldFrom` holds, and the fold of what follows it, once; false when
 * it holds nothing yet (the end of a text still growing: it draws what has come when opened again). */
export function showLaterSlice(fold: HTMLElement): boolean {
  const key = fold.dataset.zvSlices ?? "";
  const entry = later.get(key);
  const from = Number(fold.dataset.zvFrom);
  if (entry && from >= entry.text.length) return false;
  delete fold.dataset.zvSlices;
  if (!entry) return false;
  const end = cutAt(entry.text, from, PLAIN_SLICE_CHARS);
  const pre = fold.ownerDocument.createElement("pre");
  pre.className = "md-plain";
  pre.textContent = entry.text.slice(from, end);
  fold.append(pre);
  fold.insertAdjacentHTML("beforeend", foldFrom(key, end));
  return true;
}

/** Every slice of the folds within `root` drawn, as a copy of the whole text needs them. */
export function showAllSlices(root: ParentNode): void {
  for (let drew = true; drew; ) {
    drew = false;
    for (const fold of root.querySelectorAll<HTMLElement>("[data-zv-slices]")) drew = showLaterSlice(fold) || drew;
  }
}

/** HTML with every slice of its folds in it, for a page of its own where no fold can be filled. */
export function withAllSlices(html: string): string {
  if (!html.includes("data-zv-slices")) return html;
  const template = document.createElement("template");
  template.innerHTML = html;
  showAllSlices(template.content);
  return template.innerHTML;
}

/** The head of a text escaped, then a closed fold for the rest, each further slice in its own fold
 * inside the one before; what is past the hard cap is left out, with a note saying so. */
function slices(text: string): string {
  const { shown, head } = shownPart(text);
  const cap =
    shown.length < text.length
      ? `<p class="md-plain-note">${escapeHtml(`Texte coupé : seuls les ${count(shown.length)} premiers caractères sur ${count(text.length)} sont affichés.`)}</p>`
      : "";
  return plainPre(escapeHtml(shown.slice(0, head))) + (head < shown.length ? foldFrom(keep(shown), head) : "") + cap;
}

const noteHtml = (reason: PlainReason) => `<p class="md-plain-note">${escapeHtml(PLAIN_NOTES[reason])}</p>`;

/** The text escaped, with a short note, folded when long (or when asked): what is shown when it cannot be formatted. */
export function plainTextHtml(text: string, reason: PlainReason, options: { fold?: boolean } = {}): string {
  const lines = lineCount(text);
  const long = lines > FOLD_CODE_LINES || text.length > MAX_UNFOLDED_CHARS;
  const body = long || options.fold ? folded(`Texte de ${count(lines)} lignes — déplier`, slices(text)) : `<pre class="md-plain">${escapeHtml(text)}</pre>`;
  return `<div class="md-plain-text">${noteHtml(reason)}${body}</div>`;
}

/**
 * A text still streaming past the size formatted, as it is: the note and its head, then the fold of
 * what has come since, which opens on the text as it then stands. Once the head is complete the
 * HTML stays the same while the text grows, so the page lays nothing out again.
 */
export function streamingPlainHtml(text: string, stream: string): string {
  const { shown, head } = shownPart(text);
  const html = `<div class="md-plain-text">${noteHtml("size")}${plainPre(escapeHtml(shown.slice(0, head)))}${foldFrom(keep(shown, stream), head)}</div>`;
  // A fold left open at the end of the text gets what has come since, and only that.
  if (typeof document !== "undefined")
    for (const fold of document.querySelectorAll<HTMLElement>("details[open][data-zv-slices]")) if (fold.dataset.zvSlices === stream) showLaterSlice(fold);
  return html;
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
