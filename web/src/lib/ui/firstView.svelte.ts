// The first live frame draws the composer; the parts the user meets only after it (the rail, the
// transcript, the status line, the overlays that start hidden) mount when the boot lets them, a
// frame later. Nothing is held unless the boot asks, so a view mounted on its own draws everything
// at once.
import { onDestroy, untrack } from "svelte";

let held = $state(false);

/** Whether the first view's secondary parts may mount now. */
export function secondaryPartsShown(): boolean {
  return !held;
}

/** Holds the secondary parts back; the answer lets them mount. */
export function holdSecondaryParts(): () => void {
  held = true;
  return () => void (held = false);
}

/**
 * Called while a component starts: `install` creates its effects (the view's duties that draw
 * nothing) once the secondary parts may mount, so that the first frame does not wait on them. They
 * live as long as the component, and start at once where nothing is held.
 */
export function withSecondaryParts(install: () => void): void {
  // A root of their own: installed once, whatever the hold does afterwards, and ended with the
  // component (whose watching effect goes with it, so a view gone first never installs them).
  let stop: (() => void) | null = null;
  $effect(() => {
    if (!held && !stop) stop = untrack(() => $effect.root(install));
  });
  onDestroy(() => stop?.());
}
