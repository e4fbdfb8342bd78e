// The first live frame draws the composer; the parts the user meets only after it (the rail, the
// transcript, the overlays that start hidden) mount once that frame has painted. Nothing is held
// unless the boot asks, so a view mounted on its own draws everything at once.
let held = $state(false);

/** Whether the first view's secondary parts may mount now. */
export function secondaryPartsShown(): boolean {
  return !held;
}

/** Holds the secondary parts back; the answer lets them mount (once is enough, more do nothing). */
export function holdSecondaryParts(): () => void {
  held = true;
  let live = true;
  return () => {
    if (!live) return;
    live = false;
    held = false;
  };
}
