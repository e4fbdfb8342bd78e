// The Markdown parser and the HTML sanitizer load at the first text that needs them, not with the
// first view. Until then a render gives nothing (never unformatted text) and starts the load; a
// template that rendered reads the readiness, so it draws again once the renderer is there.
import { lazyPart, loadPart } from "$lib/ui";
import { markdownText, plainTextHtml } from "./plain";

type Renderer = typeof import("./render");

let loaded = $state.raw<Renderer | null>(null);

export const markdownRenderer = lazyPart("Mise en forme", async () => (loaded = await import("./render")));

/** The renderer for code that awaits it; a chunk that cannot load rejects with the part's clear error. */
export const loadMarkdownRenderer = (): Promise<Renderer> => loadPart(markdownRenderer);

/** Whether renders format yet; reactive. */
export function markdownReady(): boolean {
  return loaded !== null;
}

function current(): Renderer | null {
  const renderer = loaded;
  if (!renderer) markdownRenderer.load().catch((err) => console.warn("[markdown] mise en forme indisponible :", err instanceof Error ? err.message : String(err)));
  return renderer;
}

// Bumped when a reply render the worker was running is there: views that got null read it and draw again.
let settled = $state(0);
const onSettled = () => void settled++;

/**
 * Sanitized HTML of any Markdown the page shows ("" until the renderer is loaded), by the road of
 * replies: a short text here and now, a longer one in the worker within its deadline, its text with
 * the note meanwhile or without a worker. A view that reads it draws again once the render is
 * there; never throws.
 */
export function renderMarkdown(value: unknown): string {
  const renderer = current();
  if (!renderer) return "";
  const html = renderer.renderReply(value, onSettled);
  if (html !== null) return html;
  // Only a text still rendering makes its view follow the renders that settle.
  void settled;
  return renderer.waitingReply(value);
}

/**
 * Sanitized HTML of a reply, rendered off the page's thread: null while that render runs (a view
 * that reads it draws again once it is there), "" until the renderer is loaded; never throws.
 */
export function renderReplyMarkdown(value: unknown): string | null {
  const renderer = current();
  if (!renderer) return "";
  void settled;
  return renderer.renderReply(value, onSettled);
}

/** What a reply shows while its render waits (its text, with why); reactive like the render. */
export function waitingReplyMarkdown(value: unknown): string {
  const renderer = current();
  void settled;
  return renderer ? renderer.waitingReply(value) : plainTextHtml(markdownText(value), "pending");
}

/** Whether replies are formatted off the page's thread: "late" while its worker has not started in time. */
export function replyRenderingState(): "on" | "late" | "off" {
  void settled;
  return current()?.replyRenderingState() ?? "on";
}

/** A reply's render once it is there, from the worker past the in-page size; never formatted on the page's thread. */
export async function settledReplyMarkdown(value: unknown): Promise<string> {
  return (await loadMarkdownRenderer()).renderReplySettled(value);
}

/** HTML through the sanitizer ("" until it is loaded). */
export function sanitizeHtml(html: string): string {
  return current()?.sanitizeHtml(html) ?? "";
}
