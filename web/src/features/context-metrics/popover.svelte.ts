// The open and pinned state of a detail card: a press outside its elements or Escape closes it.
import { registerEscapeLayer } from "$lib/ui";

export class PopoverController {
  open = $state(false);
  pinned = $state(false);
  #elements: () => Array<HTMLElement | null | undefined>;
  #cleanup: Array<() => void> = [];

  constructor(elements: () => Array<HTMLElement | null | undefined>) {
    this.#elements = elements;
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
    for (const undo of this.#cleanup.splice(0)) undo();
    this.open = false;
    this.pinned = false;
  }
}
