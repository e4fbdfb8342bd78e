// Model text (and any Markdown the page shows) to sanitized HTML. What comes out may come from a
// model or from a file, so it must never run script nor make the page load anything remote.
import { Marked, type Tokens } from "marked";
import DOMPurify from "dompurify";
import { fenceBoxTables } from "./boxTables";
import { escapeHtml, unescapeHtml } from "./escape";
import { highlightCode } from "./highlight";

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

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      const language = (lang ?? "").trim().split(/\s+/)[0] ?? "";
      const label = language ? `<span class="code-lang-label">${escapeHtml(language)}</span>` : "";
      const button = `<button type="button" class="code-copy-btn" title="Copier" data-code="${encodeURIComponent(text)}">Copier</button>`;
      const classes = language ? `hljs language-${escapeHtml(language)}` : "hljs";
      return `<div class="code-block-wrapper">${label}${button}<pre><code class="${classes}">${highlightCode(text, language)}</code></pre></div>`;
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

// Media may only come from the page itself (data and blob addresses); styles could load remote
// images, so they go too.
const LOCAL_MEDIA = /^\s*(data|blob):/i;
const MEDIA_ATTRIBUTES = new Set(["src", "poster", "background"]);

let purifier: ReturnType<typeof DOMPurify> | null = null;
function sanitizer(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  purifier = DOMPurify(globalThis.window);
  purifier.addHook("uponSanitizeAttribute", (_node, data) => {
    if (MEDIA_ATTRIBUTES.has(data.attrName) && !LOCAL_MEDIA.test(data.attrValue)) data.keepAttr = false;
  });
  return purifier;
}

export function sanitizeHtml(html: string): string {
  return sanitizer().sanitize(html, {
    USE_PROFILES: { html: true },
    ADD_ATTR: ["target"],
    FORBID_TAGS: ["style", "iframe", "object", "embed", "base", "form", "link", "meta"],
    FORBID_ATTR: ["onerror", "onload", "onclick", "onmouseover", "onfocus", "onblur", "style", "srcset"],
    ALLOW_DATA_ATTR: true,
  });
}

export function renderMarkdown(text: string): string {
  const markdown = fenceBoxTables(stripReminders(text));
  if (!markdown.trim()) return "";
  return sanitizeHtml(marked.parse(markdown, { async: false }));
}
