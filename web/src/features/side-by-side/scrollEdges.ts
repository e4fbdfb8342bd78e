// Scroll edges: a scrolling element marked `data-scroll-more-target` tells by `data-scroll-more`
// whether more content lies above it, below it, or both.
export const SCROLL_MORE_TARGET = "data-scroll-more-target";

export function scrollMoreValue(scrollTop: number, scrollHeight: number, clientHeight: number): "top" | "bottom" | "both" | null {
  const above = scrollTop > 1;
  const below = scrollHeight - clientHeight - scrollTop > 1;
  return above && below ? "both" : above ? "top" : below ? "bottom" : null;
}

function update(el: HTMLElement): void {
  const value = scrollMoreValue(el.scrollTop, el.scrollHeight, el.clientHeight);
  if (value === null) el.removeAttribute("data-scroll-more");
  else if (el.getAttribute("data-scroll-more") !== value) el.setAttribute("data-scroll-more", value);
}

/** Keeps the attribute of one element current on scroll, resize and content change. */
export function trackScrollEdges(el: HTMLElement): () => void {
  const onScroll = () => update(el);
  el.addEventListener("scroll", onScroll, { passive: true });
  const resized = typeof ResizeObserver === "function" ? new ResizeObserver(onScroll) : null;
  resized?.observe(el);
  const changed = new MutationObserver(onScroll);
  changed.observe(el, { childList: true, subtree: true, characterData: true });
  update(el);
  return () => {
    el.removeEventListener("scroll", onScroll);
    resized?.disconnect();
    changed.disconnect();
  };
}

/** Tracks every marked element of the document as it appears and stops when it goes. */
export function installScrollEdges(root: HTMLElement = document.body): () => void {
  const tracked = new Map<HTMLElement, () => void>();
  const sync = () => {
    const marked = new Set(Array.from(root.querySelectorAll<HTMLElement>(`[${SCROLL_MORE_TARGET}]`)));
    for (const [el, stop] of tracked) if (!marked.has(el)) (stop(), tracked.delete(el));
    for (const el of marked) if (!tracked.has(el)) tracked.set(el, trackScrollEdges(el));
  };
  // At most one look per animation frame, however busy the page is.
  let frame: number | null = null;
  const observer = new MutationObserver(() => {
    if (frame === null) frame = requestAnimationFrame(() => ((frame = null), sync()));
  });
  observer.observe(root, { childList: true, subtree: true });
  sync();
  return () => {
    observer.disconnect();
    if (frame !== null) cancelAnimationFrame(frame);
    for (const stop of tracked.values()) stop();
    tracked.clear();
  };
}
