// The welcome screen's motion: rows sliding out of the card that opened the apps view, cards
// collapsing back into it, and the tilt of a card under the mouse. Reduced motion turns all off.

export const EASE = "cubic-bezier(0.22, 1, 0.36, 1)";

export const reducedMotion = (): boolean => globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;

const rowsOf = (view: HTMLElement): HTMLElement[] => Array.from(view.querySelectorAll<HTMLElement>("[data-welcome-row]"));

/** The apps rows come out of the origin card, 28 ms apart; without origin they fade and grow. */
export function revealRows(view: HTMLElement, origin: DOMRect | null): void {
  if (reducedMotion()) return;
  rowsOf(view).forEach((row, i) => {
    if (!origin) {
      const isNewProject = row.dataset.tour === "new-project";
      row.animate([{ opacity: 0, transform: "scale(0.98)" }, { opacity: 1, transform: "none" }], {
        duration: isNewProject ? 180 : 240,
        delay: 120,
        easing: EASE,
        fill: "backwards",
      });
      return;
    }
    const box = row.getBoundingClientRect();
    const dy = origin.top - box.top;
    row.animate(
      [
        { opacity: i === 0 ? 1 : 0, transform: `translateY(${dy}px)`, offset: 0 },
        { opacity: 1, offset: i === 0 ? 0 : 0.3 },
        { opacity: 1, transform: "none", offset: 1 },
      ],
      { duration: 440, delay: i * 28, easing: EASE, fill: "backwards" },
    );
  });
}

/** Going home: the apps cards fold into the target card, the last one first; resolves when done. */
export async function collapseRows(view: HTMLElement, target: DOMRect | null): Promise<void> {
  if (reducedMotion()) return;
  const rows = rowsOf(view).reverse();
  const runs = rows.map((row, i) => {
    const box = row.getBoundingClientRect();
    const dy = target ? target.top - box.top : 0;
    return row.animate(
      [
        { opacity: 1, transform: "none", offset: 0 },
        { opacity: 1, offset: 0.35 },
        { opacity: 0, transform: `translateY(${dy}px) scale(0.94)`, offset: 1 },
      ],
      { duration: Math.max(120, 320 - i * 18), delay: i * 18, easing: EASE, fill: "forwards" },
    ).finished;
  });
  await Promise.all(runs).catch(() => {});
}

/** The leaving view fades (longer when its cards collapse). */
export async function fadeOut(view: HTMLElement, collapsing: boolean): Promise<void> {
  if (reducedMotion()) return;
  await view.animate([{ opacity: 1 }, { opacity: 0 }], { duration: collapsing ? 320 : 120, fill: "forwards" }).finished.catch(() => {});
}

/** The container slides from its old vertical offset. */
export function slideFrom(container: HTMLElement, previousTop: number, withOrigin: boolean): void {
  if (reducedMotion()) return;
  const dy = previousTop - container.getBoundingClientRect().top;
  if (!dy) return;
  container.animate([{ transform: `translateY(${dy}px)` }, { transform: "none" }], { duration: withOrigin ? 440 : 320, easing: EASE });
}

const MAX_TILT_DEG = 2.5;

/** Tilts an enabled card toward the mouse; touch and pen are ignored. */
export function tilt(node: HTMLElement) {
  let release: ReturnType<typeof setTimeout> | null = null;
  const disabled = () => node.matches(":disabled, [aria-disabled='true']");
  const reset = () => {
    node.style.transform = "";
    if (release) clearTimeout(release);
    release = setTimeout(() => (node.style.willChange = ""), 320);
  };
  const move = (event: PointerEvent) => {
    if (event.pointerType !== "mouse" || reducedMotion() || disabled()) return;
    const box = node.getBoundingClientRect();
    if (!box.width || !box.height) return;
    const x = (event.clientX - box.left) / box.width - 0.5;
    const y = (event.clientY - box.top) / box.height - 0.5;
    node.style.willChange = "transform";
    node.style.transition = "transform 80ms";
    node.style.transform = `perspective(900px) rotateX(${(-y * 2 * MAX_TILT_DEG).toFixed(2)}deg) rotateY(${(x * 2 * MAX_TILT_DEG).toFixed(2)}deg) translateY(var(--hover-shift, 0px))`;
  };
  node.addEventListener("pointermove", move);
  node.addEventListener("pointerleave", reset);
  node.addEventListener("pointercancel", reset);
  return {
    destroy() {
      node.removeEventListener("pointermove", move);
      node.removeEventListener("pointerleave", reset);
      node.removeEventListener("pointercancel", reset);
      if (release) clearTimeout(release);
    },
  };
}
