// Escape goes to the most recently registered view that is still shown and reachable.
interface Entry {
  element: HTMLElement;
  handler: (event: KeyboardEvent) => boolean | void;
}

const entries: Entry[] = [];
let listening = false;

const reachable = (el: HTMLElement) =>
  el.isConnected && el.getClientRects().length > 0 && getComputedStyle(el).pointerEvents !== "none";

function onKeydown(event: KeyboardEvent): void {
  if (event.key !== "Escape") return;
  for (let i = entries.length - 1; i >= 0; i--) {
    const entry = entries[i]!;
    if (!reachable(entry.element)) continue;
    if (entry.handler(event) !== false) {
      event.preventDefault();
      event.stopPropagation();
    }
    return;
  }
}

export function escapeStack(element: HTMLElement, handler: Entry["handler"]): () => void {
  const entry = { element, handler };
  entries.push(entry);
  if (!listening && typeof window !== "undefined") {
    window.addEventListener("keydown", onKeydown, true);
    listening = true;
  }
  return () => {
    const at = entries.indexOf(entry);
    if (at >= 0) entries.splice(at, 1);
  };
}
