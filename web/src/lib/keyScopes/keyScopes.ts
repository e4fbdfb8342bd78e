// Modal keyboard scopes: a key press goes to the most recently opened dialog that is displayed
// and holds the event, and stops there. Escape from anywhere is the window's Escape stack ($lib/ui).
import { isShown } from "$lib/ui";

export interface KeyScopeOptions {
  handler: (event: KeyboardEvent) => void;
  /** Keys this test accepts keep travelling to the page's other handlers. */
  allowGlobal?: (event: KeyboardEvent) => boolean;
}

interface Entry<T> {
  node: HTMLElement;
  order: number;
  options: T;
}

let order = 0;
const scopes: Entry<KeyScopeOptions>[] = [];
let installedOn: Window | null = null;
let routed: { event: KeyboardEvent; scope: Entry<KeyScopeOptions> } | null = null;

const newestFirst = <T>(list: Entry<T>[]) => [...list].sort((a, b) => b.order - a.order);

function onCapture(event: KeyboardEvent): void {
  routed = null;
  const path = event.composedPath();
  const scope = newestFirst(scopes).find((s) => path.includes(s.node) && isShown(s.node));
  if (scope) routed = { event, scope };
}

function onBubble(event: KeyboardEvent): void {
  if (!routed || routed.event !== event) return;
  const { scope } = routed;
  routed = null;
  scope.options.handler(event);
  if (!scope.options.allowGlobal?.(event)) event.stopImmediatePropagation();
}

function ensureInstalled(node: HTMLElement): void {
  const win = node.ownerDocument.defaultView;
  if (!win || installedOn === win) return;
  installedOn = win;
  win.addEventListener("keydown", onCapture, true);
  // The bubble half sits on the document so the scope answers before window-level handlers.
  node.ownerDocument.addEventListener("keydown", onBubble, false);
}

function register<T>(list: Entry<T>[], node: HTMLElement, options: T) {
  ensureInstalled(node);
  const entry: Entry<T> = { node, order: ++order, options };
  list.push(entry);
  return {
    update(next: T) {
      entry.options = next;
    },
    destroy() {
      const at = list.indexOf(entry);
      if (at >= 0) list.splice(at, 1);
    },
  };
}

/** Svelte action: `use:keyScope={{ handler }}` on a dialog's root node. */
export const keyScope = (node: HTMLElement, options: KeyScopeOptions) => register(scopes, node, options);

/** Whether a dialog with a key scope is on screen. */
export const anyScopeVisible = (): boolean => scopes.some((s) => isShown(s.node));

/** Svelte action: calls back when a click lands on the overlay itself, not on its content. */
export function backdropClick(node: HTMLElement, onClick: () => void) {
  let callback = onClick;
  const listener = (event: MouseEvent) => {
    if (event.target === node) callback();
  };
  node.addEventListener("click", listener);
  return {
    update(next: () => void) {
      callback = next;
    },
    destroy() {
      node.removeEventListener("click", listener);
    },
  };
}
