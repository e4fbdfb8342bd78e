// A wheel turned beside the transcript (its margins, the composer's frame) scrolls the transcript,
// unless something under the pointer can scroll that way itself.
const LINE_PX = 16;

/** The wheel's vertical movement in pixels, whatever unit the event counts in. */
export function wheelPixels(event: Pick<WheelEvent, "deltaY" | "deltaMode">, pageHeight: number): number {
  if (event.deltaMode === 1) return event.deltaY * LINE_PX;
  if (event.deltaMode === 2) return event.deltaY * pageHeight;
  return event.deltaY;
}

function scrollsThatWay(el: Element, dy: number): boolean {
  const overflow = getComputedStyle(el).overflowY;
  if (overflow !== "auto" && overflow !== "scroll") return false;
  if (el.scrollHeight <= el.clientHeight) return false;
  return dy < 0 ? el.scrollTop > 0 : el.scrollTop + el.clientHeight < el.scrollHeight - 0.5;
}

/** Whether the wheel at `target` should move `list`: outside it, and nothing between scrolls. */
export function wheelMovesList(target: Element | null, list: Element, boundary: Element, dy: number): boolean {
  if (!target || dy === 0 || list.contains(target) || !boundary.contains(target)) return false;
  // A dialog over the chat keeps its wheel to itself.
  if (target.closest('[role="dialog"], [aria-modal="true"]')) return false;
  for (let el: Element | null = target; el && el !== boundary; el = el.parentElement) {
    if (scrollsThatWay(el, dy)) return false;
  }
  return true;
}
