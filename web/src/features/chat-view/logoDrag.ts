// Dragging the bottom logo sets where the next answer begins: the logo follows the pointer
// between a floor (one line of the user's bubble) and the list's bottom, and a drop that moved
// far enough writes the new anchor, shown live for a moment.
import { dragAnchor, logoDragFloor, writeLogoAnchor, LOGO_DRAG_MIN_PX, LOGO_LIVE_MS } from "$features/transcript";

export interface LogoDragPorts {
  list(): HTMLElement | undefined;
  setDrag(drag: { value: number } | null): void;
  setLive(value: number | null): void;
  /** Shift-press opens the setting in the control panel instead. */
  openSetting(key: string): void;
  style?: (el: Element) => { lineHeight: string; paddingTop: string; paddingBottom: string };
}

const px = (v: string | undefined) => parseFloat(v ?? "") || 0;

export function createLogoDrag(ports: LogoDragPorts) {
  const style = ports.style ?? ((el: Element) => getComputedStyle(el));
  let liveTimer: ReturnType<typeof setTimeout> | undefined;
  return {
    start(event: PointerEvent): void {
      const list = ports.list();
      if (event.button !== 0 || !list) return;
      event.preventDefault();
      if (event.shiftKey) {
        ports.openSetting("logo_composer_gap");
        return;
      }
      const el = event.currentTarget as HTMLElement;
      const start = el.getBoundingClientRect().top - list.getBoundingClientRect().top;
      const startY = event.clientY;
      const bubble = list.querySelector(".message-user");
      const bubbleStyle = bubble ? style(bubble) : null;
      const lineHeight = parseFloat(bubbleStyle?.lineHeight ?? "") || 19.6;
      const floor = logoDragFloor(lineHeight, px(bubbleStyle?.paddingTop) + px(bubbleStyle?.paddingBottom));
      const ceiling = list.clientHeight - px(style(list).paddingBottom);
      let value = dragAnchor(start, 0, floor, ceiling);
      ports.setDrag({ value });
      el.setPointerCapture?.(event.pointerId);
      const move = (e: PointerEvent) => {
        value = dragAnchor(start, e.clientY - startY, floor, ceiling);
        ports.setDrag({ value });
        el.style.transform = `translateY(${value - start}px)`;
      };
      const end = (e: PointerEvent) => {
        el.removeEventListener("pointermove", move);
        el.removeEventListener("pointerup", end);
        el.removeEventListener("pointercancel", end);
        el.style.removeProperty("transform");
        ports.setDrag(null);
        if (e.type !== "pointerup" || Math.abs(e.clientY - startY) <= LOGO_DRAG_MIN_PX) return;
        ports.setLive(writeLogoAnchor(value));
        clearTimeout(liveTimer);
        liveTimer = setTimeout(() => ports.setLive(null), LOGO_LIVE_MS);
      };
      el.addEventListener("pointermove", move);
      el.addEventListener("pointerup", end);
      el.addEventListener("pointercancel", end);
    },
    dispose(): void {
      clearTimeout(liveTimer);
    },
  };
}
