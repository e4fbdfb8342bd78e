// One Escape stack for every overlay of the window: the layer registered last among those that
// are shown closes first, so Escape never closes two things at once.
export type EscapeHandler = (event: KeyboardEvent) => boolean | void;

/** `enabled` false leaves the layer out, as if it were hidden. */
export interface EscapeLayerOptions {
  handler: EscapeHandler;
  enabled?: () => boolean;
}

interface Layer {
  node: HTMLElement;
  handler: EscapeHandler;
  enabled?: () => boolean;
  order: number;
}

const layers = new Map<HTMLElement, Layer>();
const handledEvents = new WeakSet<Event>();
let counter = 0;

const OPEN_MODAL_SELECTOR = 'dialog[open], [role="dialog"], [role="menu"], [role="listbox"], [aria-modal="true"]';

/** Shown: connected, no hidden ancestor, and accepting pointer events. */
export function isShown(node: Element): boolean {
  if (!node.isConnected) return false;
  const view = node.ownerDocument?.defaultView;
  for (let el: Element | null = node; el; el = el.parentElement) {
    if ((el as HTMLElement).hidden) return false;
    const style = view?.getComputedStyle(el);
    if (style && (style.display === "none" || style.visibility === "hidden")) return false;
  }
  const style = view?.getComputedStyle(node);
  return !(style && style.pointerEvents === "none");
}

export function registerEscapeLayer(node: HTMLElement, handler: EscapeHandler, enabled?: () => boolean): () => void {
  const layer: Layer = { node, handler, enabled, order: ++counter };
  layers.set(node, layer);
  return () => {
    if (layers.get(node) === layer) layers.delete(node);
  };
}

const layerOptions = (given: EscapeHandler | EscapeLayerOptions): EscapeLayerOptions => (typeof given === "function" ? { handler: given } : given);

/** The same as an element action: `use:escapeLayer={handler}` or `use:escapeLayer={{ handler, enabled }}`. */
export function escapeLayer(node: HTMLElement, given: EscapeHandler | EscapeLayerOptions) {
  let current = layerOptions(given);
  const unregister = registerEscapeLayer(
    node,
    (event) => current.handler(event),
    () => current.enabled?.() !== false,
  );
  return {
    update(next: EscapeHandler | EscapeLayerOptions) {
      current = layerOptions(next);
    },
    destroy: unregister,
  };
}

export function markEscapeHandled(event: Event): void {
  handledEvents.add(event);
}

/** Another listener already took this key press. */
export function isEscapeHandled(event: Event): boolean {
  return event.defaultPrevented || handledEvents.has(event);
}

/** An open dialog, menu or list box owns Escape even without a layer of its own. */
export function modalOwnsEscape(doc: Document = document): boolean {
  return [...doc.querySelectorAll(OPEN_MODAL_SELECTOR)].some((el) => isShown(el));
}

/** The window's capture-phase Escape handler. */
export function handleEscapeKey(event: KeyboardEvent): void {
  // Escape during an input method's composition belongs to the composition.
  if (event.key !== "Escape" || event.isComposing) return;
  let top: Layer | null = null;
  for (const layer of layers.values()) {
    if (layer.enabled?.() === false || !isShown(layer.node)) continue;
    if (!top || layer.order > top.order) top = layer;
  }
  if (top) {
    if (top.handler(event) !== false) {
      event.preventDefault();
      event.stopPropagation();
      markEscapeHandled(event);
    }
    return;
  }
  if (modalOwnsEscape(event.target instanceof Node ? (event.target.ownerDocument ?? document) : document)) markEscapeHandled(event);
}

/** Installs the capture-phase listener; returns its removal. */
export function installEscapeLayers(target: Window = window): () => void {
  const listener = (event: Event) => handleEscapeKey(event as KeyboardEvent);
  target.addEventListener("keydown", listener, true);
  return () => target.removeEventListener("keydown", listener, true);
}

/** Escape while a send runs or the chat streams or waits, when no modal owns Escape. */
export function escapeStopsChat(event: KeyboardEvent, busy: boolean): boolean {
  return event.key === "Escape" && busy && !isEscapeHandled(event) && !modalOwnsEscape();
}

/** Escape with a pending choice card, when no modal owns Escape. */
export function escapeAnswersChoice(event: KeyboardEvent, choicePending: boolean): boolean {
  return event.key === "Escape" && choicePending && !isEscapeHandled(event) && !modalOwnsEscape();
}

/** Escape while dictation listens. */
export function escapeStopsDictation(event: KeyboardEvent, dictationActive: boolean): boolean {
  return event.key === "Escape" && dictationActive;
}

export function resetEscapeLayersForTests(): void {
  layers.clear();
  counter = 0;
}
