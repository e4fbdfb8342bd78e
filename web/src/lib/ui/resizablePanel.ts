// A drag handle on a panel's edge: the width is stored under a settings key, dragging at or
// below the collapse width closes the panel and forgets the width, a double click restores it.
import { settings } from "$lib/settings";

export interface ResizableOptions {
  key: string;
  default: number;
  min: number;
  max: number;
  edge?: "left" | "right";
  compactBelow?: number;
  collapseBelow?: number;
  onCollapse?: () => void;
  onResize?: (width: number) => void;
}

/** The stored width when it is a number within [min, max], else the default. */
export function storedPanelWidth(key: string, fallback: number, min: number, max: number): number {
  const raw = settings.getItem(key);
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(n) && n >= min && n <= max ? n : fallback;
}

export function resizablePanel(node: HTMLElement, initial: ResizableOptions) {
  let opts = initial;
  let width = storedPanelWidth(opts.key, opts.default, opts.min, opts.max);
  const handle = node.ownerDocument.createElement("div");
  handle.className = "ke-resize-handle";
  handle.setAttribute("role", "separator");
  handle.setAttribute("aria-orientation", "vertical");
  handle.setAttribute("aria-label", "Redimensionner");
  handle.tabIndex = -1;
  node.appendChild(handle);
  const view = node.ownerDocument.defaultView;
  if (view && view.getComputedStyle(node).position === "static") node.style.position = "relative";

  const apply = (next: number) => {
    width = Math.round(Math.min(opts.max, Math.max(opts.min, next)));
    const px = `${width}px`;
    node.style.width = px;
    node.style.minWidth = px;
    node.style.maxWidth = px;
    node.style.flexBasis = px;
    node.classList.toggle("ke-rail-compact", opts.compactBelow !== undefined && width < opts.compactBelow);
    opts.onResize?.(width);
  };
  apply(width);

  let drag: { startX: number; startWidth: number; raw: number; cursor: string; select: string } | null = null;
  const collapsing = (raw: number) => opts.collapseBelow !== undefined && raw <= opts.collapseBelow;

  const onMove = (e: PointerEvent) => {
    if (!drag) return;
    const dx = e.clientX - drag.startX;
    drag.raw = drag.startWidth + (opts.edge === "left" ? -dx : dx);
    node.classList.toggle("ke-resize-collapse-preview", collapsing(drag.raw));
    apply(drag.raw);
  };
  const onUp = () => {
    if (!drag) return;
    const { raw, cursor, select } = drag;
    drag = null;
    const body = node.ownerDocument.body;
    body.style.cursor = cursor;
    body.style.userSelect = select;
    node.classList.remove("ke-resize-collapse-preview");
    view?.removeEventListener("pointermove", onMove);
    view?.removeEventListener("pointerup", onUp);
    if (collapsing(raw)) {
      settings.removeItem(opts.key);
      opts.onCollapse?.();
    } else if (width === opts.default) settings.removeItem(opts.key);
    else settings.setItem(opts.key, String(width));
  };
  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const body = node.ownerDocument.body;
    drag = { startX: e.clientX, startWidth: width, raw: width, cursor: body.style.cursor, select: body.style.userSelect };
    body.style.cursor = "col-resize";
    body.style.userSelect = "none";
    view?.addEventListener("pointermove", onMove);
    view?.addEventListener("pointerup", onUp);
  };
  const onDouble = () => {
    settings.removeItem(opts.key);
    apply(opts.default);
  };
  handle.addEventListener("pointerdown", onDown);
  handle.addEventListener("dblclick", onDouble);

  return {
    update(next: ResizableOptions) {
      opts = next;
      apply(width);
    },
    destroy() {
      if (drag) {
        node.ownerDocument.body.style.cursor = drag.cursor;
        node.ownerDocument.body.style.userSelect = drag.select;
        drag = null;
      }
      view?.removeEventListener("pointermove", onMove);
      view?.removeEventListener("pointerup", onUp);
      handle.removeEventListener("pointerdown", onDown);
      handle.removeEventListener("dblclick", onDouble);
      handle.remove();
    },
  };
}
