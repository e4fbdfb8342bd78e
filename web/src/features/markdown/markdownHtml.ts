// Markdown to unsanitized HTML, without a DOM: the render worker and the page's own synchronous
// path share it. The elements one text may produce are bounded; past a bound, the blocks from
// the one that crosses it on are handed back as text.
import { Lexer, Marked, Renderer, type Token, type Tokens } from "marked";
import type { HLJSApi } from "highlight.js";
import { emphasisRuns, type OverBound } from "./bounds";
import { fenceBoxTables } from "./boxTables";
import { createCodeHighlighter, type CodeHighlighter } from "./codeHighlight";
import { escapeHtml, unescapeHtml } from "./escape";
import { FOLD_CODE_LINES, FOLD_TABLE_ROWS, MAX_CODE_BLOCKS, MAX_ELEMENTS, MAX_EMPHASIS_RUNS, MAX_LINKS, MAX_LIST_ITEMS, MAX_TABLE_CELLS, MAX_UNFOLDED_CHARS, PLAIN_SLICE_CHARS, PLAIN_SLICE_LINES } from "./limits";
import { count, folded, lineCount, safeHref, slicedText, stripReminders } from "./plain";

/** Formatted HTML, with the text of the blocks past an element bound; the bound the text is past; or a failure. */
export type RawRender = { html: string; rest?: string } | { over: OverBound } | { failed: true };

export interface RenderContext {
  hljs: HLJSApi | null;
  /** Mark of the copy controls written here, which the sanitizer keeps. */
  ownMark: string;
  onMissingHighlighter?: () => void;
}

let highlight: CodeHighlighter = createCodeHighlighter(null);
let ownMark = "";
// Highlighting spans the blocks of one render may still add within the element bound.
let spanRoom = 0;

function countSpans(html: string): number {
  let n = 0;
  for (let at = html.indexOf("<span"); at >= 0; at = html.indexOf("<span", at + 5)) n++;
  return n;
}

/** A block's code highlighted while its spans fit the render's element bound, else escaped. */
function highlightWithin(text: string, language: string): string {
  if (spanRoom <= 0) return escapeHtml(text);
  const html = highlight(text, language);
  const spans = countSpans(html);
  if (spans > spanRoom) return escapeHtml(text);
  spanRoom -= spans;
  return html;
}

// Only entities a link target or title commonly holds; any other stays as it is written.
const NAMED_ENTITIES: Record<string, string> = {
  amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0", colon: ":", sol: "/", bsol: "\\", Tab: "\t", NewLine: "\n",
  lpar: "(", rpar: ")", num: "#", percnt: "%", quest: "?", equals: "=", period: ".", comma: ",", excl: "!", commat: "@",
  copy: "©", reg: "®", euro: "€", deg: "°", laquo: "«", raquo: "»", hellip: "…", ndash: "–", mdash: "—", frac12: "½", frac14: "¼", frac34: "¾",
  auml: "ä", ouml: "ö", uuml: "ü", Auml: "Ä", Ouml: "Ö", Uuml: "Ü", szlig: "ß", aelig: "æ", AElig: "Æ", oelig: "œ", OElig: "Œ",
  agrave: "à", acirc: "â", ccedil: "ç", eacute: "é", egrave: "è", ecirc: "ê", euml: "ë", icirc: "î", iuml: "ï", ocirc: "ô",
  ugrave: "ù", ucirc: "û", Agrave: "À", Ccedil: "Ç", Eacute: "É", Egrave: "È", Ecirc: "Ê",
};
// Raw HTML of these elements would take the rest of the reply as their text or script: their "<"
// is escaped, so the tag shows as it is written and what follows it stays.
const DISALLOWED_RAW_HTML = /<(?=\/?(?:title|textarea|style|xmp|iframe|noembed|noframes|script|plaintext)(?:[ \t\n\v\f\r>]|\/>))/gi;

/** Raw HTML with the disallowed tags escaped, as GitHub-flavoured Markdown renders it. */
const filterRawHtml = (html: string): string => html.replace(DISALLOWED_RAW_HTML, "&lt;");

const ENTITY = /&(?:#(\d{1,7})|#[xX]([0-9a-fA-F]{1,6})|([A-Za-z][A-Za-z0-9]{1,31}));/g;

function codePoint(n: number): string {
  return n === 0 || n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff) ? "\ufffd" : String.fromCodePoint(n);
}

/** Character references as the browser would read them; unknown names stay literal text. */
export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(ENTITY, (whole, dec?: string, hex?: string, name?: string) =>
    dec ? codePoint(Number(dec)) : hex ? codePoint(parseInt(hex, 16)) : (NAMED_ENTITIES[name!] ?? whole),
  );
}

/** A link target decoded once, checked, percent-encoded (keeping its own escapes) and escaped once. */
export function linkTarget(href: string): string {
  let encoded: string;
  try {
    encoded = encodeURI(safeHref(decodeEntities(href))).replace(/%25([0-9a-fA-F]{2})/g, "%$1");
  } catch {
    encoded = "#";
  }
  return escapeHtml(encoded);
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      // The info string is read as text: its character references count.
      const language = decodeEntities((lang ?? "").trim().split(/\s+/)[0] ?? "");
      const label = language ? `<span class="code-lang-label">${escapeHtml(language)}</span>` : "";
      const button = `<button type="button" class="code-copy-btn" title="Copier" data-code="${encodeURIComponent(text)}" data-zv-own="${ownMark}">Copier</button>`;
      const classes = language ? `hljs language-${escapeHtml(language)}` : "hljs";
      const lines = lineCount(text);
      const pre = (code: string) => `<pre><code class="${classes}">${code}</code></pre>`;
      let body: string;
      if (lines <= FOLD_CODE_LINES && text.length <= MAX_UNFOLDED_CHARS) body = pre(highlightWithin(text, language));
      else {
        // A long block opens a slice at a time, as long plain text does; only one that fits a slice is highlighted.
        const inner = lines <= PLAIN_SLICE_LINES && text.length <= PLAIN_SLICE_CHARS ? pre(highlightWithin(text, language)) : slicedText(text, pre).html;
        body = folded(`Bloc de code de ${count(lines)} lignes — déplier`, inner);
      }
      return `<div class="code-block-wrapper">${label}${button}${body}</div>`;
    },
    table(token: Tokens.Table): string {
      const html = Renderer.prototype.table.call(this, token);
      return token.rows.length > FOLD_TABLE_ROWS ? folded(`Tableau de ${count(token.rows.length)} lignes — déplier`, html) : html;
    },
    link({ href, title, tokens }: Tokens.Link): string {
      const titleAttr = title ? ` title="${escapeHtml(decodeEntities(title))}"` : "";
      const inner = this.parser.parseInline(tokens);
      return `<a href="${linkTarget(href)}"${titleAttr} target="_blank" rel="noopener noreferrer">${inner}</a>`;
    },
    html({ text }: Tokens.HTML | Tokens.Tag): string {
      return filterRawHtml(text);
    },
    // A task's box carries our mark: the sanitizer keeps these and no other form control.
    checkbox({ checked }: Tokens.Checkbox): string {
      return `<input ${checked ? 'checked="" ' : ""}disabled="" type="checkbox" data-zv-own="${ownMark}"> `;
    },
    codespan({ text }: Tokens.Codespan): string {
      const code = unescapeHtml(text);
      if (!/\s/.test(code) && code.includes("/"))
        return `<code class="path-inline" data-path="${escapeHtml(code)}" title="Cliquer pour ouvrir">${escapeHtml(code)}</code>`;
      return `<code>${escapeHtml(code)}</code>`;
    },
  },
});

interface Tally {
  links: number;
  items: number;
  cells: number;
  code: number;
  elements: number;
}

const overElements = (t: Tally): boolean =>
  t.links > MAX_LINKS || t.items > MAX_LIST_ITEMS || t.cells > MAX_TABLE_CELLS || t.code > MAX_CODE_BLOCKS || t.elements > MAX_ELEMENTS;

function tallyAll(tokens: readonly Token[], t: Tally): void {
  for (const token of tokens) {
    tally(token, t);
    if (overElements(t)) return;
  }
}

// A code block is drawn as its wrapper, copy control, label, pre and code.
const CODE_BLOCK_ELEMENTS = 5;

function tally(token: Token, t: Tally): void {
  if (token.type !== "text" && token.type !== "space" && token.type !== "escape") t.elements++;
  if (token.type === "link" || token.type === "image") t.links++;
  else if (token.type === "list_item") t.items++;
  else if (token.type === "code") {
    t.code++;
    t.elements += CODE_BLOCK_ELEMENTS - 1;
  }
  else if (token.type === "table") {
    const table = token as Tokens.Table;
    for (const row of [table.header, ...table.rows]) {
      t.cells += row.length;
      t.elements += row.length + 1;
      for (const cell of row) tallyAll(cell.tokens, t);
      if (overElements(t)) return;
    }
  }
  if ("items" in token && Array.isArray(token.items)) tallyAll(token.items as Token[], t);
  if ("tokens" in token && Array.isArray(token.tokens)) tallyAll(token.tokens as Token[], t);
}

/** Index of the first top-level block that takes the text past an element bound (or the length),
 * and the elements of the blocks before it. */
function withinElements(tokens: readonly Token[]): { cut: number; elements: number } {
  const t: Tally = { links: 0, items: 0, cells: 0, code: 0, elements: 0 };
  let elements = 0;
  for (let i = 0; i < tokens.length; i++) {
    tally(tokens[i]!, t);
    if (overElements(t)) return { cut: i, elements };
    elements = t.elements;
  }
  return { cut: tokens.length, elements };
}

/** The tokens of a text, or null when its inline texts, as the block pass groups them, hold more
 * emphasis runs than the bound: the inline pass, whose cost grows with them, is then never run. */
function lexWithinBounds(markdown: string): Token[] | null {
  const lexer = new Lexer({ ...marked.defaults });
  lexer.blockTokens(markdown.replace(/\r\n?/g, "\n"), lexer.tokens);
  if (emphasisRuns(lexer.inlineQueue.map((inline) => inline.src)) > MAX_EMPHASIS_RUNS) return null;
  // What `Lexer.lex` does once its blocks are read.
  for (const { src, tokens } of lexer.inlineQueue) {
    lexer.state.inRawBlock = false;
    lexer.inlineTokens(src, tokens);
  }
  lexer.inlineQueue = [];
  return lexer.tokens;
}

/** The Markdown of a text (already within the cheap bounds) as HTML to sanitize; never throws. */
export function markdownToHtml(text: string, context: RenderContext): RawRender {
  try {
    const markdown = fenceBoxTables(stripReminders(text));
    if (!markdown.trim()) return { html: "" };
    highlight = createCodeHighlighter(context.hljs, context.onMissingHighlighter);
    ownMark = context.ownMark;
    const tokens = lexWithinBounds(markdown);
    if (!tokens) return { over: "delimiters" };
    const { cut, elements } = withinElements(tokens);
    spanRoom = MAX_ELEMENTS - elements;
    if (cut === tokens.length) return { html: marked.parser(tokens) };
    const rest = tokens
      .slice(cut)
      .map((token) => token.raw)
      .join("")
      .replace(/^\s*\n/, "");
    return { html: cut > 0 ? marked.parser(tokens.slice(0, cut)) : "", rest };
  } catch (err) {
    console.warn("[markdown] rendu impossible:", err);
    return { failed: true };
  }
}
