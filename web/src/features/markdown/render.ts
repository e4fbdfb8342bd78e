// Model text (and any Markdown the page shows) to sanitized HTML. What comes out may come from a
// model or from a file, so it must never run script nor make the page load anything remote.
import { Marked, Renderer, type Tokens } from "marked";
import DOMPurify from "dompurify";
import { fenceBoxTables } from "./boxTables";
import { overBound } from "./bounds";
import { escapeHtml, unescapeHtml } from "./escape";
import { highlightCode, startHighlightBudget } from "./highlight.svelte";
import { INERT_SANITIZER_LOG } from "./inertSanitizer";
import { FOLD_CODE_LINES, FOLD_TABLE_ROWS, MAX_UNFOLDED_CHARS } from "./limits";
import { count, folded, lineCount, markdownText, plainTextHtml, safeHref, stripReminders } from "./plain";

// Our own copy controls carry this mark, so the sanitizer can tell them from buttons a reply writes.
const OWN_CONTROL = `zv${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      const language = (lang ?? "").trim().split(/\s+/)[0] ?? "";
      const label = language ? `<span class="code-lang-label">${escapeHtml(language)}</span>` : "";
      const button = `<button type="button" class="code-copy-btn" title="Copier" data-code="${encodeURIComponent(text)}" data-zv-own="${OWN_CONTROL}">Copier</button>`;
      const classes = language ? `hljs language-${escapeHtml(language)}` : "hljs";
      const lines = lineCount(text);
      const pre = `<pre><code class="${classes}">${highlightCode(text, language)}</code></pre>`;
      const body = lines > FOLD_CODE_LINES || text.length > MAX_UNFOLDED_CHARS ? folded(`Bloc de code de ${count(lines)} lignes — déplier`, pre) : pre;
      return `<div class="code-block-wrapper">${label}${button}${body}</div>`;
    },
    table(token: Tokens.Table): string {
      const html = Renderer.prototype.table.call(this, token);
      return token.rows.length > FOLD_TABLE_ROWS ? folded(`Tableau de ${count(token.rows.length)} lignes — déplier`, html) : html;
    },
    link({ href, title, tokens }: Tokens.Link): string {
      const titleAttr = title ? ` title="${escapeHtml(title)}"` : "";
      const inner = this.parser.parseInline(tokens);
      return `<a href="${escapeHtml(safeHref(href))}"${titleAttr} target="_blank" rel="noopener noreferrer">${inner}</a>`;
    },
    codespan({ text }: Tokens.Codespan): string {
      const code = unescapeHtml(text);
      if (!/\s/.test(code) && code.includes("/"))
        return `<code class="path-inline" data-path="${escapeHtml(code)}" title="Cliquer pour ouvrir">${escapeHtml(code)}</code>`;
      return `<code>${escapeHtml(code)}</code>`;
    },
  },
});

// Media may only come from the page itself: blob addresses, and data addresses of the raster
// image types (an SVG image can carry script and remote loads). Styles could load remote images,
// so they go too.
const LOCAL_MEDIA = /^\s*(blob:|data:image\/(png|jpeg|gif|webp)[;,])/i;
const MEDIA_ATTRIBUTES = new Set(["src", "poster", "background"]);
// Form controls could pose as the page's own; only the copy control we write ourselves stays.
const FORM_CONTROLS = ["input", "button", "select", "textarea", "option", "optgroup", "datalist", "fieldset", "output", "keygen"];

const isOwnControl = (node: Element): boolean =>
  node.tagName === "BUTTON" && node.getAttribute("data-zv-own") === OWN_CONTROL && node.classList.contains("code-copy-btn");

let purifier: ReturnType<typeof DOMPurify> | null | undefined;
// A sanitizer that removes nothing (no DOM, or a DOM it cannot work with) must never let HTML
// through: one probe decides, and without a working sanitizer every HTML shows as text.
function sanitizer(): ReturnType<typeof DOMPurify> | null {
  if (purifier !== undefined) return purifier;
  const candidate = DOMPurify(globalThis.window);
  purifier = candidate.isSupported && !/<script/i.test(candidate.sanitize("<p>a<script>b</script></p>")) ? candidate : null;
  if (!purifier) return null;
  purifier.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "button" && !isOwnControl(node as Element)) node.parentNode?.removeChild(node);
  });
  purifier.addHook("uponSanitizeAttribute", (_node, data) => {
    if (MEDIA_ATTRIBUTES.has(data.attrName) && !LOCAL_MEDIA.test(data.attrValue)) data.keepAttr = false;
  });
  purifier.addHook("afterSanitizeAttributes", (node) => {
    node.removeAttribute?.("data-zv-own");
    if (node.hasAttribute?.("target")) node.setAttribute("rel", "noopener noreferrer");
  });
  return purifier;
}

export function sanitizeHtml(html: string): string {
  const purify = sanitizer();
  if (!purify) {
    console.error(INERT_SANITIZER_LOG);
    return escapeHtml(html);
  }
  return purify.sanitize(html, {
    USE_PROFILES: { html: true },
    ADD_ATTR: ["target"],
    FORBID_TAGS: ["style", "iframe", "object", "embed", "base", "form", "link", "meta", ...FORM_CONTROLS.filter((t) => t !== "button")],
    FORBID_ATTR: ["onerror", "onload", "onclick", "onmouseover", "onfocus", "onblur", "style", "srcset", "formaction"],
    ALLOW_DATA_ATTR: true,
  });
}

function parseMarkdown(text: string): string {
  const markdown = fenceBoxTables(stripReminders(text));
  if (!markdown.trim()) return "";
  startHighlightBudget();
  return sanitizeHtml(marked.parse(markdown, { async: false }));
}

/** Sanitized HTML of a reply; never throws: past a bound or on a failure the text shows as it is. */
export function renderMarkdown(value: unknown): string {
  const text = markdownText(value);
  const bound = overBound(text);
  if (bound) return plainTextHtml(text, bound);
  try {
    return parseMarkdown(text);
  } catch (err) {
    console.warn("[markdown] rendu impossible:", err);
    return plainTextHtml(text, "error");
  }
}
