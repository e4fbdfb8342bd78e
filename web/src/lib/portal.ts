// Moves an element to the end of the body for as long as it exists, out of clipping parents.
export function portal(node: HTMLElement): { destroy(): void } {
  document.body.appendChild(node);
  return { destroy: () => node.remove() };
}
