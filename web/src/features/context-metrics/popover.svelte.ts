// The open and pinned state of a detail card: hovering opens it after a delay and leaving closes
// it after 500 ms; once pinned, a press outside its elements or Escape closes it.
import { registerEscapeLayer } from "$lib/ui";

export const POPOVER_CLOSE_MS = 500;

export class PopoverController {
  open = $state(false);
  pinned = $state(false);
  #elements: () => Array<HTMLElement | null | undefined>;
  #delayMs: number;
  #cleanup: Array<() => void> = [];
  #openTimer: ReturnType<typeof setTimeout> | null = null;
  #closeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(elements: () => Array<HTMLElement | null | undefined>, delayMs = 0) {
    this.#elements = elements;
    this.#delayMs = delayMs;
  }

  enter(): void {
    this.#clear("close");
    if (this.open || this.#openTimer) return;
    if (this.#delayMs <= 0) this.open = true;
    else
      this.#openTimer = setTimeout(() => {
        this.#openTimer = null;
        this.open = true;
      }, this.#delayMs);
  }

  leave(): void {
    this.#clear("open");
    if (this.pinned || this.#closeTimer) return;
    this.#closeTimer = setTimeout(() => {
      this.#closeTimer = null;
      if (!this.pinned) this.close();
    }, POPOVER_CLOSE_MS);
  }

  #clear(which: "open" | "close" | "both"): void {
    if (which !== "close" && this.#openTimer) clearTimeout(this.#openTimer);
    if (which !== "open" && this.#closeTimer) clearTimeout(this.#closeTimer);
    if (which !== "close") this.#openTimer = null;
    if (which !== "open") this.#closeTimer = null;
  }

  pin(): void {
    this.open = true;
    if (this.pinned) return;
    this.pinned = true;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (!this.#elements().some((el) => el && target && el.contains(target))) this.close();
    };
    document.addEventListener("pointerdown", onPress, true);
    this.#cleanup.push(() => document.removeEventListener("pointerdown", onPress, true));
    const anchor = this.#elements()[0];
    if (anchor) this.#cleanup.push(registerEscapeLayer(anchor, () => this.close()));
  }

  close(): void {
    this.#clear("both");
    for (const undo of this.#cleanup.splice(0)) undo();
    this.open = false;
    this.pinned = false;
  }
}
