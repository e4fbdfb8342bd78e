// The approval card's details block opens and closes by animating its height and opacity, and
// tells the page (the transcript keeps its scroll still while a card changes height).
export const DETAILS_MOTION_MS = 160;
export const DETAILS_MOTION_EVENT = "approvaldetailsmotion";
// 1 − (1 − t)³ as a timing curve.
const EASE_OUT_CUBIC = "cubic-bezier(0.33, 1, 0.68, 1)";

export interface DetailsMotion {
  opening: boolean;
  durationMs: number;
}

function prefersReducedMotion(win: Window | null): boolean {
  try {
    return win?.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

/** Opens or closes `body`, announcing the motion from `from`; `setOpen` records the new state. */
export function toggleDetailsMotion(from: HTMLElement, body: HTMLElement, opening: boolean, setOpen: (open: boolean) => void): void {
  const win = body.ownerDocument.defaultView;
  const durationMs = prefersReducedMotion(win) ? 0 : DETAILS_MOTION_MS;
  from.dispatchEvent(new CustomEvent<DetailsMotion>(DETAILS_MOTION_EVENT, { bubbles: true, detail: { opening, durationMs } }));
  if (opening) {
    body.hidden = false;
    setOpen(true);
  }
  if (durationMs === 0 || typeof body.animate !== "function") {
    if (!opening) setOpen(false);
    return;
  }
  const full = `${body.scrollHeight}px`;
  const shut = { height: "0px", opacity: 0 };
  const shown = { height: full, opacity: 1 };
  const motion = body.animate(opening ? [shut, shown] : [shown, shut], { duration: durationMs, easing: EASE_OUT_CUBIC });
  if (!opening) motion.onfinish = () => setOpen(false);
}
