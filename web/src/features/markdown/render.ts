// Model text (and any Markdown the page shows) to sanitized HTML. What comes out may come from a
// model or from a file, so it must never run script nor make the page load anything remote.
import DOMPurify from "dompurify";
import { overBound } from "./bounds";
import { escapeHtml } from "./escape";
import { currentHighlighter, loadHighlighter } from "./highlight.svelte";
import { INERT_SANITIZER_LOG } from "./inertSanitizer";
import { markdownToHtml, type RawRender } from "./markdownHtml";
import { markdownText, plainTextHtml } from "./plain";
import { createReplyWorker } from "./replyWorker";

// Our own copy controls carry this mark, so the sanitizer can tell them from buttons a reply writes.
const OWN_CONTROL = `zv${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;

// Media may only come from the page itself: blob addresses, and data addresses of the raster
// image types (an SVG image can carry script and remote loads). Styles could load remote images,
// so they go too.
const LOCAL_MEDIA = /^\s*(blob:|data:image\/(png|jpeg|gif|webp)[;,])/i;
const MEDIA_ATTRIBUTES = new Set(["src", "poster", "background"]);
// Form controls could pose as the page's own; only the controls we write ourselves stay: the copy
// control of a code block and the disabled box of a task.
const FORM_CONTROLS = ["input", "button", "select", "textarea", "option", "optgroup", "datalist", "fieldset", "output", "keygen"];
const TASK_BOX_ATTRIBUTES = new Set(["type", "disabled", "checked", "data-zv-own"]);

const isOwnControl = (node: Element): boolean => {
  if (node.getAttribute("data-zv-own") !== OWN_CONTROL) return false;
  if (node.tagName === "BUTTON") return node.classList.contains("code-copy-btn");
  return node.getAttribute("type") === "checkbox" && node.hasAttribute("disabled") && node.getAttributeNames().every((name) => TASK_BOX_ATTRIBUTES.has(name));
};

let purifier: ReturnType<typeof DOMPurify> | null | undefined;
// A sanitizer that removes nothing (no DOM, or a DOM it cannot work with) must never let HTML
// through: one probe decides, and without a working sanitizer every HTML shows as text.
function sanitizer(): ReturnType<typeof DOMPurify> | null {
  if (purifier !== undefined) return purifier;
  const candidate = DOMPurify(globalThis.window);
  purifier = candidate.isSupported && !/<script/i.test(candidate.sanitize("<p>a<script>b</script></p>")) ? candidate : null;
  if (!purifier) return null;
  purifier.addHook("uponSanitizeElement", (node, data) => {
    if ((data.tagName === "button" || data.tagName === "input") && !isOwnControl(node as Element)) node.parentNode?.removeChild(node);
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
    FORBID_TAGS: ["style", "iframe", "object", "embed", "base", "form", "link", "meta", "dialog", ...FORM_CONTROLS.filter((t) => t !== "button" && t !== "input")],
    FORBID_ATTR: ["onerror", "onload", "onclick", "onmouseover", "onfocus", "onblur", "style", "srcset", "formaction", "popover", "popovertarget", "popovertargetaction"],
    ALLOW_DATA_ATTR: true,
  });
}

/** What a render shows: the sanitized HTML, then the text past an element bound; the text itself past a bound or on a failure. */
export function finishRender(text: string, raw: RawRender): string {
  if ("failed" in raw) return plainTextHtml(text, "error");
  if ("over" in raw) return plainTextHtml(text, raw.over);
  const html = raw.html ? sanitizeHtml(raw.html) : "";
  return raw.rest?.trim() ? html + plainTextHtml(raw.rest, "elements", { fold: true }) : html;
}

/** Sanitized HTML of a text, rendered here and now; never throws: past a bound or on a failure the text shows as it is. */
export function renderMarkdown(value: unknown): string {
  const text = markdownText(value);
  const bound = overBound(text);
  if (bound) return plainTextHtml(text, bound);
  return finishRender(text, markdownToHtml(text, { hljs: currentHighlighter(), ownMark: OWN_CONTROL, onMissingHighlighter: () => void loadHighlighter() }));
}

const replies = createReplyWorker(OWN_CONTROL, finishRender);
// Beyond this a reply goes to the worker and its deadline; without a worker it shows as text.
export const IN_PAGE_MAX_CHARS = 1_000;

/** Whether replies render off the page's thread: "late" while the worker has not started in time. */
export const replyRenderingState = (): "on" | "late" | "off" => replies.state();

/**
 * Sanitized HTML of a reply, rendered off the page's thread within a deadline: null while the
 * render runs (`onSettled` is called once it is there). A reply past the in-page size is never
 * formatted on the page: without a worker it shows as its text, folded, with a note.
 */
export function renderReply(value: unknown, onSettled: () => void): string | null {
  const text = markdownText(value);
  const bound = overBound(text);
  if (bound) return plainTextHtml(text, bound);
  // A short text costs little whatever its shape: it renders here, at once, as it always did.
  if (text.length <= IN_PAGE_MAX_CHARS) return renderMarkdown(text);
  if (replies.state() === "off") return plainTextHtml(text, "worker", { fold: true });
  return replies.render(text, onSettled);
}

/** What a reply shows while its render waits: its text, with why it is not formatted yet. */
export function waitingReply(value: unknown): string {
  const text = markdownText(value);
  return replies.state() === "on" ? plainTextHtml(text, "pending") : plainTextHtml(text, "worker", { fold: true });
}

/** A reply's render from the worker (never the page's thread past the in-page size), once it is there. */
export function renderReplySettled(value: unknown): Promise<string> {
  return new Promise((done) => {
    const attempt = () => {
      const html = renderReply(value, attempt);
      if (html !== null) done(html);
    };
    attempt();
  });
}
