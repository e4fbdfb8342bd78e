// The Markdown parser and the HTML sanitizer load at the first text that needs them, not with the
// first view. Until then a render gives nothing (never unformatted text) and starts the load; a
// template that rendered reads the readiness, so it draws again once the renderer is there.
import { lazyPart, loadPart } from "$lib/ui";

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

/** Sanitized HTML of a reply ("" until the renderer is loaded); never throws. */
export function renderMarkdown(value: unknown): string {
  return current()?.renderMarkdown(value) ?? "";
}

/** HTML through the sanitizer ("" until it is loaded). */
export function sanitizeHtml(html: string): string {
  return current()?.sanitizeHtml(html) ?? "";
}
