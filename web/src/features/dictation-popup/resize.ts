// The popup is borderless: three invisible edges (right, bottom, bottom-right corner) size the
// window by dragging with the primary button, at most once per animation frame.
export const RESIZE_EDGE_PX = 10;
export const RESIZE_CORNER_PX = 18;
export const MIN_WIDTH = 320;
export const MIN_HEIGHT = 160;

export interface ResizeDeps {
  setSize: (width: number, height: number) => Promise<void>;
  size: () => { width: number; height: number };
  nextFrame: (run: () => void) => void;
}

type Edge = "right" | "bottom" | "corner";

const EDGE_STYLE: Record<Edge, string> = {
  right: `top:0;right:0;width:${RESIZE_EDGE_PX}px;height:calc(100% - ${RESIZE_CORNER_PX}px);cursor:ew-resize`,
  bottom: `left:0;bottom:0;height:${RESIZE_EDGE_PX}px;width:calc(100% - ${RESIZE_CORNER_PX}px);cursor:ns-resize`,
  corner: `right:0;bottom:0;width:${RESIZE_CORNER_PX}px;height:${RESIZE_CORNER_PX}px;cursor:nwse-resize`,
};

/** The window size for a drag of (dx, dy) from `start` on `edge`, never below the minimum. */
export function resizedSize(edge: Edge, start: { width: number; height: number }, dx: number, dy: number): { width: number; height: number } {
  const width = edge === "bottom" ? start.width : start.width + dx;
  const height = edge === "right" ? start.height : start.height + dy;
  return { width: Math.max(MIN_WIDTH, Math.round(width)), height: Math.max(MIN_HEIGHT, Math.round(height)) };
}

/** Adds the edges to `root`; answers a function that removes them. */
export function installResize(root: HTMLElement, deps: ResizeDeps): () => void {
  const edges = (Object.keys(EDGE_STYLE) as Edge[]).map((edge) => {
    const el = root.ownerDocument.createElement("div");
    el.className = `dp-resize dp-resize-${edge}`;
    el.dataset.edge = edge;
    el.setAttribute("aria-hidden", "true");
    el.style.cssText = `position:fixed;z-index:50;${EDGE_STYLE[edge]}`;
    root.appendChild(el);
    return { edge, el };
  });
  let drag: { edge: Edge; x: number; y: number; start: { width: number; height: number }; pointer: number } | null = null;
  let pending: { width: number; height: number } | null = null;
  let framed = false;
  let last = "";

  const flush = () => {
    framed = false;
    if (!pending) return;
    const { width, height } = pending;
    pending = null;
    const key = `${width}x${height}`;
    if (key === last) return;
    last = key;
    deps.setSize(width, height).catch((err) => console.warn("[dictation-resize] set_size failed", err));
  };

  const cleanups = edges.map(({ edge, el }) => {
    const down = (e: PointerEvent) => {
      if (e.button !== 0) return;
      e.preventDefault();
      drag = { edge, x: e.screenX, y: e.screenY, start: deps.size(), pointer: e.pointerId };
      last = "";
      try {
        el.setPointerCapture(e.pointerId);
      } catch {
        /* capture is a comfort: moves over the edge still arrive */
      }
    };
    const move = (e: PointerEvent) => {
      if (!drag || drag.edge !== edge || e.pointerId !== drag.pointer) return;
      pending = resizedSize(edge, drag.start, e.screenX - drag.x, e.screenY - drag.y);
      if (framed) return;
      framed = true;
      deps.nextFrame(flush);
    };
    const up = (e: PointerEvent) => {
      if (!drag || e.pointerId !== drag.pointer) return;
      drag = null;
    };
    el.addEventListener("pointerdown", down);
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", up);
    el.addEventListener("pointercancel", up);
    return () => el.remove();
  });
  return () => cleanups.forEach((c) => c());
}
