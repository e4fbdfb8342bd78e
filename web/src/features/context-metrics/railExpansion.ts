// While the pointer rests on a compact token summary, every compact summary on screen is shown
// whole: unclipped copies fixed over the originals, rebuilt on every scroll and class change.
export const EXPAND_DELAY_MS = 120;
export const EXPANDED_CLASS = "tok-gutter-expanded";

let expanded = 0;
const registered = new Set<HTMLElement>();
let clones: HTMLElement[] = [];
let observer: MutationObserver | null = null;

const body = () => document.body;

function setClass(): void {
  body().classList.toggle(EXPANDED_CLASS, expanded > 0);
}

export function expand(): void {
  expanded += 1;
  setClass();
}

export function collapse(): void {
  expanded = Math.max(0, expanded - 1);
  setClass();
}

function clearClones(): void {
  for (const c of clones) c.remove();
  clones = [];
}

function inWindow(box: DOMRect): boolean {
  return box.bottom > 0 && box.right > 0 && box.top < window.innerHeight && box.left < window.innerWidth;
}

export function refreshClones(): void {
  clearClones();
  if (!body().classList.contains(EXPANDED_CLASS)) return;
  for (const el of registered) {
    const box = el.getBoundingClientRect();
    if (!el.classList.contains("tok-summary-compact") || box.width === 0 || !inWindow(box)) continue;
    const copy = el.cloneNode(true) as HTMLElement;
    copy.classList.add("tok-reveal-clone");
    copy.removeAttribute("title");
    const from = getComputedStyle(el);
    Object.assign(copy.style, {
      position: "fixed",
      top: `${box.top}px`,
      right: `${window.innerWidth - box.right}px`,
      fontSize: from.fontSize,
      fontFamily: from.fontFamily,
      color: from.color,
      lineHeight: from.lineHeight,
      overflow: "visible",
      maxWidth: "none",
      width: "auto",
    });
    body().appendChild(copy);
    clones.push(copy);
  }
}

// Fixed copies do not move with the page: each scroll puts them back over their originals.
const onScroll = () => refreshClones();

export function registerSummary(el: HTMLElement): () => void {
  registered.add(el);
  if (!observer) {
    observer = new MutationObserver(refreshClones);
    observer.observe(body(), { attributes: true, attributeFilter: ["class"] });
    document.addEventListener("scroll", onScroll, true);
  }
  return () => {
    registered.delete(el);
    if (registered.size > 0) return;
    observer?.disconnect();
    observer = null;
    document.removeEventListener("scroll", onScroll, true);
    clearClones();
  };
}

/** The wait and the one expansion of one summary. */
export function createHoverExpansion(schedule = (fn: () => void, ms: number) => setTimeout(fn, ms), cancel = (t: ReturnType<typeof setTimeout>) => clearTimeout(t)) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let mine = false;
  return {
    enter(): void {
      if (timer || mine) return;
      timer = schedule(() => {
        timer = null;
        mine = true;
        expand();
      }, EXPAND_DELAY_MS);
    },
    leave(): void {
      if (timer) cancel(timer);
      timer = null;
      if (mine) collapse();
      mine = false;
    },
  };
}

export function resetRailExpansionForTests(): void {
  expanded = 0;
  registered.clear();
  clearClones();
  observer?.disconnect();
  observer = null;
  if (typeof document !== "undefined") body().classList.remove(EXPANDED_CLASS);
}
