// The build flavour of this run, as the back end's identity serves it ("public" until it answers).
export type Flavor = "public" | "developer";

let current: Flavor = "public";
const listeners = new Set<(flavor: Flavor) => void>();

export const flavor = (): Flavor => current;

export function setFlavor(next: unknown): void {
  const value: Flavor = next === "developer" ? "developer" : "public";
  if (value === current) return;
  current = value;
  for (const listener of listeners) listener(value);
}

/** Calls `listener` with the flavour now and on each change; returns the unsubscribe. */
export function onFlavor(listener: (flavor: Flavor) => void): () => void {
  listeners.add(listener);
  listener(current);
  return () => listeners.delete(listener);
}

export function flavorOverrides(): Record<string, unknown> {
  return {};
}
